#pragma once
// The writing side of factory calibration files, which the library only reads: for tests and the demo.
#include <filesystem>
#include <string>

namespace halvex::tools::testcalib {
/// Writes a fresh RSA-3072 key pair into `directory`: "private.der" (PKCS#8 DER, mode 0600) and "public.der"
/// (X.509 DER). Throws CryptoPP::Exception or std::filesystem::filesystem_error.
void generate_key_pair(const std::filesystem::path& directory);

/// A random printable password without zero bytes.
std::string random_password();

/// The bytes of a factory file of `document`: the RSAES-OAEP-SHA1 block of `password` under the public key in
/// `public_key_der`, then the document encrypted under `password` in the password-based format with MAC.
std::string encrypt_factory(const std::string& document, const std::string& public_key_der,
                            const std::string& password);

/// The whole content of a file, as bytes. Throws std::runtime_error when it cannot be read.
std::string read_file(const std::filesystem::path& path);
/// Writes `bytes` to `path`, replacing it. Throws std::runtime_error when it cannot be written.
void write_file(const std::filesystem::path& path, const std::string& bytes);
}  // namespace halvex::tools::testcalib
