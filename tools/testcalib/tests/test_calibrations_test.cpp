// The calibration directories the build made with vurex_testcalib open with the library's readers.
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/seam_registry.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/factory_file.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/factory/symmetric_encryption.hpp>
#include <halvex/mods/ketrane/register.hpp>

#include "test_calibrations.hpp"

namespace {
namespace calibrations = halvex::test::calibrations;

// Binary mode keeps the bytes as stored, which the encrypted files need and which makes the
// comparisons exact. A file that can't be opened reads as an empty string.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// root holds what the build produced, samples the input it was made from.
const std::filesystem::path root = calibrations::root;
const std::filesystem::path samples = calibrations::sample_dir;

TEST(TestCalibrations, ThePlainDirectoryHoldsTheSample)
{
    EXPECT_EQ(read_file(root / "plain" / "init.xml"), read_file(samples / "simproduct" / "init.xml"));
    EXPECT_FALSE(std::filesystem::exists(root / "plain" / "init.daq"));
}

TEST(TestCalibrations, TheKeyIsOwnerOnlyAndNamedByTheSettings)
{
    // The struct keyword is needed because stat is also the name of the function called below.
    struct stat status {};
    ASSERT_EQ(::stat((root / "keys" / "private.der").c_str(), &status), 0);
    // The mask drops the file type bits and leaves the permissions; 0600 is read and write for the
    // owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    const auto& settings = halvex::common::settings_file::instance(calibrations::settings_dir);
    EXPECT_EQ(settings.get(halvex::factory::factory_calibration_key_file), (root / "keys" / "private.der").string());
}

TEST(TestCalibrations, TheEncryptedDirectoryOpensToTheSample)
{
    // decrypt_file() gets only a path, so the settings that name the key file are loaded first.
    halvex::common::settings_file::instance(calibrations::settings_dir);
    EXPECT_EQ(halvex::factory::decrypt_file((root / "encrypted" / "init.daq").string()),
              read_file(samples / "simproduct" / "init.xml"));
    EXPECT_FALSE(std::filesystem::exists(root / "encrypted" / "init.dac"));
}

// The files open in a chain: the settings lead to the key for init.daq, and the decrypted document
// carries the annotation key that opens init.dac. The order of the steps can't be changed.
TEST(TestCalibrations, TheDeltaDirectoryLoadsWithItsCorrection)
{
    halvex::common::settings_file::instance(calibrations::settings_dir);
    halvex::common::SeamRegistry seams;
    halvex::factory::ModuleRegistry registry(seams);
    halvex::mods::ketrane::register_module(registry);

    const std::string document = halvex::factory::decrypt_file((root / "delta" / "init.daq").string());
    ASSERT_FALSE(document.empty());
    const std::string stored_delta = read_file(root / "delta" / "init.dac");
    // The encrypted correction is stored in whole units of 16 bytes.
    EXPECT_EQ(stored_delta.size() % 16, 0u);
    pugi::xml_document parsed;
    ASSERT_TRUE(parsed.load_string(document.c_str()));
    const std::string key = parsed.child("configuration").attribute("annotation_key").as_string();
    const std::string delta = halvex::factory::decrypt_annotation_file((root / "delta" / "init.dac").string(), key);
    EXPECT_EQ(delta, read_file(samples / "simproduct-delta.xml"));

    // The calibration receives both forms of each file, the decrypted text and the bytes as
    // stored. The registry is declared earlier, so it outlives this object.
    const halvex::factory::Calibration calibration(document, read_file(root / "delta" / "init.daq"), "init_test.daq",
                                                   root / "delta", true, stored_delta, delta);
    EXPECT_EQ(calibration.getProductData()->serial_number(), "SIM-0001");
    EXPECT_NE(calibration.get_product(), nullptr);
}
}  // namespace
