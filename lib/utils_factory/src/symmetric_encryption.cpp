/*
 * Encrypts and decrypts text with AES in CBC mode and an HMAC-SHA-256 tag, under keys derived from
 * a password and a salt. The stored form is the salt, then the ciphertext, then the tag. Impl
 * holds the password, the salt and the values derived from them, so a new salt must be followed by
 * a new derivation before data is processed. encrypt and decrypt handle data without the salt and
 * use the keys at hand, while decrypt_blob and decrypt_file take the salt from their input and
 * rekey the object. The annotation functions wrap this with fixed sizes.
 */
#include <halvex/factory/symmetric_encryption.hpp>

#include <unistd.h>

#include <algorithm>
#include <system_error>
#include <tuple>
#include <utility>

#include <cryptopp/aes.h>
#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hmac.h>
#include <cryptopp/misc.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/pwdbased.h>
#include <cryptopp/sha.h>

#include <halvex/common/log.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::factory {
namespace {
// The full digest, 32 bytes. Both directions must use the same length, or the reader splits
// ciphertext and tag at the wrong place.
constexpr std::size_t tag_bytes = CryptoPP::SHA256::DIGESTSIZE;

// The label keeps derivations from the same secret and salt apart, so each purpose gets a
// different key.
CryptoPP::SecByteBlock concatenated(const CryptoPP::SecByteBlock& secret, const std::string& label)
{
    CryptoPP::SecByteBlock joined(secret.size() + label.size());
    std::copy(secret.begin(), secret.end(), joined.begin());
    std::copy(label.begin(), label.end(), joined.begin() + static_cast<std::ptrdiff_t>(secret.size()));
    return joined;
}

// PBKDF2-HMAC-SHA512 of `secret` followed by `label`, salted with `salt_digest`, `length` bytes.
CryptoPP::SecByteBlock derive(const CryptoPP::SecByteBlock& secret, const std::string& label,
                              const CryptoPP::SecByteBlock& salt_digest, unsigned iterations, std::size_t length)
{
    const CryptoPP::SecByteBlock password = concatenated(secret, label);
    CryptoPP::SecByteBlock derived(length);
    CryptoPP::PKCS5_PBKDF2_HMAC<CryptoPP::SHA512> pbkdf2;
    pbkdf2.DeriveKey(derived.data(), derived.size(), 0, password.data(), password.size(), salt_digest.data(),
                     salt_digest.size(), iterations);
    return derived;
}

// The salt at the front of `data`, zero-padded when `data` is shorter, and how many bytes of `data` it took.
std::pair<CryptoPP::SecByteBlock, std::size_t> leading_salt(const std::string& data, std::size_t salt_length)
{
    // With a 64-byte salt and 10 bytes of data, this takes 10 and leaves 54 zero bytes in the
    // salt.
    const std::size_t taken = std::min<std::size_t>(data.size(), salt_length);
    CryptoPP::SecByteBlock salt;
    salt.CleanNew(salt_length);
    std::copy_n(data.begin(), taken, salt.begin());
    return {salt, taken};
}

// The source owns and deletes the sink. A file that cannot be opened or read throws a
// CryptoPP::Exception, which the callers catch.
std::string file_bytes(const std::filesystem::path& path)
{
    std::string bytes;
    CryptoPP::FileSource(path.c_str(), true, new CryptoPP::StringSink(bytes));
    return bytes;
}

void log_read_failure()
{
    log_error(translate("Could not read Annotation File."), "vurex_libs");
}

void log_write_failure()
{
    log_error(translate("Could not write encrypted stream."), "vurex_libs");
}
}  // namespace

// The const methods only read this state. decrypt_salted replaces salt, keys and IV, so it must
// not overlap another call on the same object.
struct SymmetricEncryption::Impl {
    CryptoPP::SecByteBlock password;
    CryptoPP::SecByteBlock mac_key;
    CryptoPP::SecByteBlock encryption_key;
    std::uint64_t key_length;
    std::uint64_t iv_length;
    std::uint64_t salt_length;
    std::uint64_t iterations;
    CryptoPP::SecByteBlock iv;
    CryptoPP::SecByteBlock salt;

    // Leaves salt, keys and IV empty; the constructors of SymmetricEncryption set the salt and
    // then derive the rest.
    Impl(const CryptoPP::SecByteBlock& password_bytes, const EncryptionArgs& args)
        : password(password_bytes), key_length(args.key_length), iv_length(args.iv_length),
          salt_length(args.salt_length), iterations(args.iterations)
    {
    }

    // The keys and the IV of the current password, salt and iteration count.
    void derive_key_and_iv()
    {
        CryptoPP::SecByteBlock digest(salt_length);  // SHA-512 of the salt: salt_length is 64
        CryptoPP::SHA512().CalculateTruncatedDigest(digest.data(), std::min<std::size_t>(digest.size(), 64),
                                                    salt.data(), salt.size());
        const auto count = static_cast<unsigned>(iterations);
        // The password enters only this first step; the two keys and the IV come from the master
        // key, each with its own label. With the annotation sizes, each output fits in one 64-byte
        // SHA-512 block, so the four derivations cost 4 x 100,000 rounds.
        const CryptoPP::SecByteBlock master = derive(password, sym_literals::master_key, digest, count, salt_length);
        encryption_key = derive(master, sym_literals::encryption_key, digest, count, key_length);
        // The IV is not stored with the data: a reader with the same password and salt derives the
        // same one.
        iv = derive(master, sym_literals::initialization_vector, digest, count, iv_length);
        mac_key = derive(master, sym_literals::authentication_key, digest, count, key_length);
    }

    // Ciphertext and tag of `plaintext` under the current keys, into `target`.
    void encrypt_into(const std::string& plaintext, CryptoPP::BufferedTransformation* target) const
    {
        CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption cipher(encryption_key, encryption_key.size(), iv);
        CryptoPP::HMAC<CryptoPP::SHA256> mac(mac_key, mac_key.size());
        // The tag is computed over the ciphertext and appended to it. A 20-byte plaintext is
        // padded to 32 bytes and gives 64 bytes with the tag. The filter chain takes ownership of
        // target and deletes it.
        CryptoPP::StringSource(
            plaintext, true,
            new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::HashFilter(mac, target, true, tag_bytes)));
    }

    // Plaintext of ciphertext and tag under the current keys; the tag is checked before the padding. Throws
    // CryptoPP::Exception; no plaintext is kept after a failure.
    std::string decrypt_data(const CryptoPP::byte* data, std::size_t size) const
    {
        CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption cipher(encryption_key, encryption_key.size(), iv);
        CryptoPP::HMAC<CryptoPP::SHA256> mac(mac_key, mac_key.size());
        std::string plaintext;
        try {
            // The verification filter holds back the last 32 bytes as the tag and passes the bytes
            // before them on to the cipher. Input shorter than a tag fails the check.
            CryptoPP::ArraySource(
                data, size, true,
                new CryptoPP::HashVerificationFilter(
                    mac, new CryptoPP::StreamTransformationFilter(cipher, new CryptoPP::StringSink(plaintext)),
                    CryptoPP::HashVerificationFilter::HASH_AT_END | CryptoPP::HashVerificationFilter::PUT_MESSAGE |
                        CryptoPP::HashVerificationFilter::THROW_EXCEPTION,
                    tag_bytes));
        } catch (...) {
            // Decrypted blocks reach the string before the tag has been compared, so it can hold
            // unverified text at this point.
            CryptoPP::SecureWipeBuffer(plaintext.data(), plaintext.size());
            throw;
        }
        return plaintext;
    }

    // Takes the salt from the front of `data`, derives the keys anew, decrypts the rest.
    std::string decrypt_salted(const std::string& data)
    {
        std::size_t taken = 0;
        std::tie(salt, taken) = leading_salt(data, salt_length);
        derive_key_and_iv();
        // Data no longer than the salt leaves nothing to decrypt, which then fails the tag check.
        return decrypt_data(reinterpret_cast<const CryptoPP::byte*>(data.data()) + taken, data.size() - taken);
    }
};

// Draws a new random salt, so two objects with the same password hold different keys. A caller who
// stores the output of encrypt needs get_salt to keep the salt as well.
SymmetricEncryption::SymmetricEncryption(const CryptoPP::SecByteBlock& password, EncryptionArgs args)
    : impl_(std::make_unique<Impl>(password, args))
{
    CryptoPP::AutoSeededRandomPool random;
    impl_->salt.New(impl_->salt_length);
    random.GenerateBlock(impl_->salt.data(), impl_->salt.size());
    impl_->derive_key_and_iv();
}

SymmetricEncryption::SymmetricEncryption(const CryptoPP::SecByteBlock& password, const CryptoPP::SecByteBlock& salt,
                                         EncryptionArgs args)
    : impl_(std::make_unique<Impl>(password, args))
{
    // Taken at its own length. For decrypt_blob to read the data back, the salt must have
    // salt_length bytes, because that many are cut from the front.
    impl_->salt = salt;
    impl_->derive_key_and_iv();
}

SymmetricEncryption::~SymmetricEncryption() = default;

CryptoPP::SecByteBlock SymmetricEncryption::from_string(const std::string& text)
{
    return CryptoPP::SecByteBlock(reinterpret_cast<const CryptoPP::byte*>(text.data()), text.size());
}

CryptoPP::SecByteBlock SymmetricEncryption::from_xml(const pugi::xml_node& node, const std::string& name)
{
    std::string text = common::pugixml::evaluate_attribute<std::string>(node.attribute(name.c_str()));
    auto block = from_string(text);
    // The block holds its own copy by now and clears its memory when freed; a plain string would
    // leave the text behind.
    CryptoPP::SecureWipeBuffer(text.data(), text.size());
    return block;
}

CryptoPP::SecByteBlock SymmetricEncryption::get_salt() const
{
    return impl_->salt;
}

std::string SymmetricEncryption::encrypt(const std::string& plaintext) const
{
    try {
        std::string out;
        impl_->encrypt_into(plaintext, new CryptoPP::StringSink(out));
        return out;
    } catch (const CryptoPP::Exception&) {
        log_write_failure();
        throw;
    }
}

std::string SymmetricEncryption::decrypt(const std::string& data) const
{
    try {
        return impl_->decrypt_data(reinterpret_cast<const CryptoPP::byte*>(data.data()), data.size());
    } catch (const CryptoPP::Exception&) {
        log_read_failure();
        throw;
    }
}

// Leaves the object keyed to the salt of this data, so later calls of encrypt, decrypt and
// get_salt use that salt.
std::string SymmetricEncryption::decrypt_blob(const std::string& data)
{
    try {
        return impl_->decrypt_salted(data);
    } catch (const CryptoPP::Exception&) {
        log_read_failure();
        throw;
    }
}

std::string SymmetricEncryption::decrypt_file(const std::filesystem::path& path)
{
    try {
        return impl_->decrypt_salted(file_bytes(path));
    } catch (const CryptoPP::Exception&) {
        log_read_failure();
        throw;
    }
}

void SymmetricEncryption::encrypt_file(const std::string& plaintext, const std::filesystem::path& path) const
{
    std::filesystem::path temporary = path;
    // The temporary file lies beside the target, so the rename stays within one directory. For
    // process 4242, "init.dac" is first written as "init.dac.partial-4242". Calls for one path
    // within a process share this name and must not overlap.
    temporary += ".partial-" + std::to_string(::getpid());
    try {
        {
            // The inner block closes the file before it is renamed.
            CryptoPP::FileSink sink(temporary.c_str(), true);
            sink.Put(impl_->salt.data(), impl_->salt.size());
            // The filter chain deletes its target, but sink is a local object; the Redirector is
            // deleted in its place.
            impl_->encrypt_into(plaintext, new CryptoPP::Redirector(sink));
            // Flushes the stream, so a failed write throws here, before the old file is replaced.
            sink.MessageEnd();
        }
        // The error_code form does not throw a filesystem_error, which the handler below would not
        // catch; the failure is rethrown as a CryptoPP::Exception so that the temporary file is
        // removed.
        std::error_code error;
        std::filesystem::rename(temporary, path, error);
        if (error) {
            throw CryptoPP::Exception(CryptoPP::Exception::IO_ERROR,
                                      "cannot move the encrypted file into place: " + error.message());
        }
    } catch (const CryptoPP::Exception&) {
        // A failed removal must not hide the exception being passed on.
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        log_write_failure();
        throw;
    }
}

namespace {
// Key, IV and salt lengths in bytes, then the iteration count: AES-256 with its 16-byte block.
// Files do not record these values, so changing one makes existing files unreadable.
const EncryptionArgs delta_args{32, 16, 64, 100000};

// Derives the keys once, from the salt at the blob's front (zero-padded when the blob is shorter): a reader made
// with a random salt would derive them twice, and each derivation is 400,000 rounds of HMAC-SHA-512.
std::string decrypt_salted_blob(const std::string& blob, const std::string& annotation_key)
{
    const auto [salt, taken] = leading_salt(blob, delta_args.salt_length);
    const SymmetricEncryption encryption(SymmetricEncryption::from_string(annotation_key), salt, delta_args);
    return encryption.decrypt(blob.substr(taken));
}
}  // namespace

std::string decrypt_annotation_file(const std::string& path, const std::string& annotation_key)
{
    std::string bytes;
    try {
        bytes = file_bytes(path);
    } catch (const CryptoPP::Exception&) {
        log_read_failure();
        throw;
    }
    // Stays outside the try block because decrypt logs its own failures; inside, they would be
    // logged twice.
    return decrypt_salted_blob(bytes, annotation_key);
}

std::string decrypt_annotation_blob(const std::string& blob, const std::string& annotation_key)
{
    return decrypt_salted_blob(blob, annotation_key);
}

void encrypt_annotation_file(const std::string& plaintext, const std::string& path, const std::string& annotation_key)
{
    // A new salt for each call, so writing the same text twice gives different bytes.
    const SymmetricEncryption encryption(SymmetricEncryption::from_string(annotation_key), delta_args);
    encryption.encrypt_file(plaintext, path);
}
}  // namespace halvex::factory
