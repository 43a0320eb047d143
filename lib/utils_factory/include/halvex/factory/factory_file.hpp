#pragma once
// Opening factory calibration files: an RSA-OAEP block carrying a password, then the document encrypted under
// that password. The library only reads this format.
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/common/settings_key.hpp>

namespace halvex::factory {
/// Path of the file holding the RSA private key (PKCS#8 DER) that opens factory files; empty: no key. Only the
/// path is a setting, so the settings text that is logged and stored carries no secret.
inline const common::key_default<std::string, std::string> factory_calibration_key_file{"factory_calibration_key_file",
                                                                                        ""};

/// The password in the 384-byte RSA block `ciphertext`. Throws CryptoPP::Exception for a block that does not
/// decrypt under the configured key, or when the key cannot be read. Thread-safe.
HALVEX_EXPORT std::string rsa_decrypt_string(const std::string& ciphertext);
/// The calibration document in the factory file at `path`; empty (after an error line) when the file cannot be
/// read or decrypted. Never a partial document. Thread-safe.
HALVEX_EXPORT std::string decrypt_file(const std::string& path);
/// The same for the bytes of a factory file.
HALVEX_EXPORT std::string decrypt_string(const std::string& stored);
}  // namespace halvex::factory
