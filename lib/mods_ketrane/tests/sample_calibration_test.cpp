// The shipped sample calibration of the simulated product loads, with its delta, into a working module.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/seam_registry.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/ketrane/register.hpp>
#include <halvex/mods/simproduct/simproduct.hpp>
#include <halvex/test/build_paths.hpp>

namespace {
// Binary mode keeps the bytes as they are on disk. A file that cannot be opened yields an empty
// string and no exception, so callers have to check for that.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SampleCalibration, LoadsWithItsDeltaIntoTheSimulatedProduct)
{
    // The registry is built on seams, so seams is declared first and destroyed last. Registration
    // runs before the first Calibration is created.
    halvex::common::SeamRegistry seams;
    halvex::factory::ModuleRegistry registry(seams);
    halvex::mods::ketrane::register_module(registry);

    const std::filesystem::path share = halvex::test::sample_calibrations();
    const auto init = read_file(share / "simproduct" / "init.xml");
    const auto delta = read_file(share / "simproduct-delta.xml");
    // Stops here when a sample file is missing, before an empty text can show up as a confusing
    // parse failure.
    ASSERT_FALSE(init.empty());
    ASSERT_FALSE(delta.empty());

    // Both trailing arguments are empty, so no delta applies: the base document alone gives serial
    // SIM-0000 and an annotation key without a name.
    halvex::factory::Calibration plain(init, "", "init_sample.xml", share / "simproduct", true, std::nullopt,
                                       std::nullopt);
    EXPECT_EQ(plain.getProductData()->serial_number(), "SIM-0000");
    EXPECT_TRUE(plain.getAnnotationKey().has_value());
    EXPECT_FALSE(plain.getAnnotationName().has_value());

    // The same base with the delta in both optional arguments: the serial becomes SIM-0001 and the
    // annotation name appears.
    halvex::factory::Calibration calibration(init, "", "init_sample.xml", share / "simproduct", true, delta, delta);
    EXPECT_EQ(calibration.getProductData()->display_name(), "Simulated Product");
    EXPECT_EQ(calibration.getProductData()->serial_number(), "SIM-0001");
    EXPECT_TRUE(calibration.getAnnotationName().has_value());
    // extract_node takes an XPath-like path; a null node converts to false, so this fails when
    // nothing matches.
    EXPECT_TRUE(calibration.extract_node("product/property[@id='ServiceNote']"));
    EXPECT_NE(dynamic_cast<const halvex::mods::simproduct::Simproduct*>(calibration.get_product().get()), nullptr);

    const auto capabilities = calibration.get_capabilities();
    EXPECT_EQ(capabilities.size(), 3u);
    // at() throws if the "Software" entry is missing, which fails the test just as a missing
    // capability does.
    EXPECT_TRUE(capabilities.at("Software").count(halvex::data::OperatingModeCapabilities::ACQUISITION_CAPTURE));
    const auto scripts = calibration.get_scripts();
    EXPECT_EQ(scripts.start_mode, halvex::data::OperatingMode::Software);
    EXPECT_FALSE(scripts.start_script.empty());
    EXPECT_EQ(scripts.mode_scripts.size(), 3u);

    // If the device node were missing, pugixml would return empty attribute values and false, so
    // the three checks below would fail instead of crashing.
    const auto device = calibration.extract_node("device");
    EXPECT_STREQ(device.attribute("plugin").value(), "SimCam");
    EXPECT_STREQ(device.attribute("link").value(), "required");
    EXPECT_TRUE(device.attribute("primary").as_bool());
}
}  // namespace
