#pragma once
// What the calibration benchmarks share: a test key pair with settings that name it, and the decryption of a
// factory file done directly with Crypto++ (their baseline).
#include <filesystem>
#include <string>

#include <cryptopp/default.h>
#include <cryptopp/des.h>
#include <cryptopp/filters.h>
#include <cryptopp/hmac.h>
#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

#include <halvex/common/embedded_schemas.hpp>
#include <halvex/common/settings_file.hpp>

#include "calibration_writer.hpp"

namespace halvex::bench {
/// Makes a key pair in `directory`/keys, settings naming its private half in `directory`/settings, builds the
/// process's settings from them and returns the private key's bytes.
inline std::string use_fresh_test_key(const std::filesystem::path& directory)
{
    namespace testcalib = tools::testcalib;
    testcalib::generate_key_pair(directory / "keys");
    std::filesystem::create_directories(directory / "settings");
    testcalib::write_file(directory / "settings" / "core.settings",
                          "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<settings xmlns=\"" +
                              common::settings_namespace_uri() +
                              "\" version=\"3.3.0\"><property id=\"factory_calibration_key_file\" value=\"" +
                              (directory / "keys" / "private.der").string() + "\"/></settings>\n");
    common::settings_file::instance((directory / "settings").string());
    return testcalib::read_file(directory / "keys" / "private.der");
}

/// The document in the factory-file `bytes`: RSA-OAEP of the password block, then the body, with Crypto++ alone.
inline std::string decrypt_factory_directly(const std::string& private_key, const std::string& bytes)
{
    using BodyDecryptor =
        CryptoPP::DataDecryptorWithMAC<CryptoPP::DES_EDE2, CryptoPP::SHA1, CryptoPP::HMAC<CryptoPP::SHA1>,
                                       CryptoPP::DataParametersInfo<8, 16, 20, 8, 200>>;
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::InvertibleRSAFunction key;
    CryptoPP::StringSource key_source(private_key, true);
    key.BERDecode(key_source);
    CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Decryptor decryptor(key);
    std::string password;
    CryptoPP::StringSource(bytes.substr(0, 384), true,
                           new CryptoPP::PK_DecryptorFilter(random, decryptor, new CryptoPP::StringSink(password)));
    std::string document;
    CryptoPP::StringSource(bytes.substr(384), true,
                           new BodyDecryptor(password.c_str(), new CryptoPP::StringSink(document), true));
    return document;
}
}  // namespace halvex::bench
