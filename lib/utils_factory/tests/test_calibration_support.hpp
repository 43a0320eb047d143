#pragma once
// The calibration directories the build made (plain, encrypted, delta; tools/testcalib) and what the loader tests
// compare them with: the sample documents and an id computed here from the plaintexts.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <filesystem>
#include <string>

#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/md5.h>

#include <halvex/common/settings_file.hpp>

#include "calibration_writer.hpp"
#include "test_calibrations.hpp"

namespace halvex::test {
inline const std::filesystem::path made_calibrations = calibrations::root;
inline const std::filesystem::path sample_calibrations = calibrations::sample_dir;

/// Builds the process's settings from the test settings, which name the build's test private key.
inline void use_test_key()
{
    common::settings_file::instance(calibrations::settings_dir);
}

inline std::string sample_document()
{
    return tools::testcalib::read_file(sample_calibrations / "simproduct" / "init.xml");
}
inline std::string sample_delta()
{
    return tools::testcalib::read_file(sample_calibrations / "simproduct-delta.xml");
}

/// "init_" + the MD5 of `hashed` in lower-case hexadecimal + `extension`, computed directly with Crypto++.
inline std::string expected_id(const std::string& hashed, const std::string& extension)
{
    std::string digest;
    CryptoPP::Weak::MD5 md5;
    CryptoPP::StringSource(
        hashed, true, new CryptoPP::HashFilter(md5, new CryptoPP::HexEncoder(new CryptoPP::StringSink(digest), false)));
    return "init_" + digest + extension;
}

/// Copies the files of one made directory into `target` (created).
inline void copy_made(const std::string& kind, const std::filesystem::path& target)
{
    std::filesystem::create_directories(target);
    std::filesystem::copy(made_calibrations / kind, target,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

/// A factory file of `document` under the build's test public key, with a fresh password.
inline std::string encrypt_with_test_key(const std::string& document)
{
    return tools::testcalib::encrypt_factory(document,
                                             tools::testcalib::read_file(made_calibrations / "keys" / "public.der"),
                                             tools::testcalib::random_password());
}
}  // namespace halvex::test
