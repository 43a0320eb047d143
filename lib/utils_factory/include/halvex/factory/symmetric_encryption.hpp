#pragma once
// Password-based authenticated encryption of calibration deltas: AES-CBC with PKCS#7 padding, then an HMAC-SHA256
// tag over the ciphertext; keys and IV derived from the password and a salt with SHA-512 and PBKDF2-HMAC-SHA512.
// The secure block type appears in the signatures, so this header includes Crypto++'s.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <cryptopp/secblock.h>
#include <pugixml.hpp>

#include <halvex/common/export.hpp>

namespace halvex::factory {
/// The parameters of one encryption; no defaults: the delta functions set {32, 16, 64, 100000}. `salt_length` must
/// be 64 (a SHA-512 digest), `iv_length` 16, `key_length` 16, 24 or 32.
struct EncryptionArgs {
    std::uint64_t key_length;
    std::uint64_t iv_length;
    std::uint64_t salt_length;
    std::uint64_t iterations;
};

/// The labels appended to the password and to the master secret in the key derivation. A delta opens only with
/// the labels it was written with.
namespace sym_literals {
inline const std::string master_key = "vurex_cal_delta_annotation_master_key";
inline const std::string encryption_key = "vurex_cal_delta_encryption_secret";
inline const std::string initialization_vector = "vurex_cal_delta_init_vector";
inline const std::string authentication_key = "vurex_cal_delta_message_authenticity_key";
}  // namespace sym_literals

/// Encrypts and decrypts byte strings and files under a password. Every secret is held in secure blocks, wiped
/// when released. On failure the Crypto++ exception is logged ("Could not read Annotation File." or "Could not
/// write encrypted stream.") and rethrown; no plaintext comes back. One thread at a time.
class HALVEX_EXPORT SymmetricEncryption {
public:
    /// Draws a random salt and derives the keys.
    SymmetricEncryption(const CryptoPP::SecByteBlock& password, EncryptionArgs args);
    /// Derives the keys from the given salt (another object's get_salt reads that object's encrypt output).
    SymmetricEncryption(const CryptoPP::SecByteBlock& password, const CryptoPP::SecByteBlock& salt,
                        EncryptionArgs args);
    ~SymmetricEncryption();
    SymmetricEncryption(const SymmetricEncryption&) = delete;
    SymmetricEncryption& operator=(const SymmetricEncryption&) = delete;

    /// The bytes of `text`, unchanged.
    static CryptoPP::SecByteBlock from_string(const std::string& text);
    /// The bytes of the attribute `name` of `node`; throws exception_xml_error when it is absent.
    static CryptoPP::SecByteBlock from_xml(const pugi::xml_node& node, const std::string& name);

    /// A copy of the current salt.
    CryptoPP::SecByteBlock get_salt() const;
    /// Ciphertext followed by the 32-byte tag, without the salt.
    std::string encrypt(const std::string& plaintext) const;
    /// Reverses encrypt under the current keys.
    std::string decrypt(const std::string& data) const;
    /// Reads the salt from the front of `data`, derives the keys anew and decrypts the rest.
    std::string decrypt_blob(const std::string& data);
    /// decrypt_blob of the file's contents.
    std::string decrypt_file(const std::filesystem::path& path);
    /// Writes salt, ciphertext and tag to `path` through a temporary file in its folder, renamed into place, so a
    /// failed write never leaves a partial file nor destroys an earlier one.
    void encrypt_file(const std::string& plaintext, const std::filesystem::path& path) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// The delta at `path`, opened with `annotation_key`. Throws the Crypto++ exception after the error line.
HALVEX_EXPORT std::string decrypt_annotation_file(const std::string& path, const std::string& annotation_key);
/// The same for the bytes of a delta.
HALVEX_EXPORT std::string decrypt_annotation_blob(const std::string& blob, const std::string& annotation_key);
/// Writes `plaintext` as a delta file at `path` under `annotation_key`, with a fresh salt.
HALVEX_EXPORT void encrypt_annotation_file(const std::string& plaintext, const std::string& path,
                                           const std::string& annotation_key);
}  // namespace halvex::factory
