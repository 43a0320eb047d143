#include <halvex/factory/factory_file.hpp>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <mutex>

#include <cryptopp/default.h>
#include <cryptopp/des.h>
#include <cryptopp/filters.h>
#include <cryptopp/hmac.h>
#include <cryptopp/misc.h>
#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>
#include <cryptopp/sha.h>

#include <halvex/common/log.hpp>
#include <halvex/common/regular_file.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::factory {
namespace {
constexpr std::size_t header_bytes = 384;  // one RSA-3072 block
// An RSA-3072 key in PKCS#8 DER takes under 2 KiB.
constexpr std::uintmax_t max_key_file_bytes = std::uintmax_t{1} << 20;
// As for plain calibration documents: far above any real one.
constexpr std::uintmax_t max_factory_file_bytes = std::uintmax_t{256} << 20;

using BodyDecryptor = CryptoPP::DataDecryptorWithMAC<CryptoPP::DES_EDE2, CryptoPP::SHA1, CryptoPP::HMAC<CryptoPP::SHA1>,
                                                     CryptoPP::DataParametersInfo<8, 16, 20, 8, 200>>;

// The private key, read from the file the setting names at the first decryption and kept for the process. A failed
// read is tried again at the next decryption. The bytes never reach a log line.
class PrivateKey {
public:
    static PrivateKey& instance()
    {
        static PrivateKey key;
        return key;
    }

    const CryptoPP::SecByteBlock& bytes()
    {
        if (!loaded_.load(std::memory_order_acquire)) {
            load();
        }
        return bytes_;
    }

private:
    void load()
    {
        std::scoped_lock lock(mutex_);
        if (loaded_.load(std::memory_order_relaxed)) {
            return;
        }
        const std::string path = common::settings_file::instance("").get(factory_calibration_key_file);
        CryptoPP::SecByteBlock read;
        std::string refusal = ".";  // the end of the error line: why the file gave no bytes, naming it
        if (!path.empty()) {
            // The setting may name anything: a pipe must not block the decryption, nor a device stream into memory.
            common::file_content content = common::read_regular_file(path, max_key_file_bytes);
            if (content.refusal != common::file_refusal::none) {
                refusal = ": " + common::refusal_text(path, content.refusal, max_key_file_bytes) + ".";
            }
            read.Assign(reinterpret_cast<const CryptoPP::byte*>(content.bytes.data()), content.bytes.size());
            CryptoPP::SecureWipeBuffer(content.bytes.data(), content.bytes.size());
        }
        bool valid = read.size() > 0;
        if (valid) {
            try {
                CryptoPP::ArraySource source(read.data(), read.size(), true);
                CryptoPP::InvertibleRSAFunction key;
                key.BERDecode(source);
            } catch (const CryptoPP::Exception&) {
                valid = false;
            }
        }
        if (!valid) {
            std::string line = "The factory calibration key named by the setting '" + factory_calibration_key_file.id +
                               "' is missing, unreadable or not an RSA private key";
            line += refusal;
            log_error(to_wmsg(line), "vurex_libs");
            throw CryptoPP::Exception(CryptoPP::Exception::OTHER_ERROR, "factory calibration key unavailable");
        }
        bytes_.swap(read);
        loaded_.store(true, std::memory_order_release);
    }

    std::mutex mutex_;  // guards loading bytes_
    CryptoPP::SecByteBlock bytes_;
    std::atomic<bool> loaded_{false};  // set once bytes_ hold the key; from then on bytes_ are only read
};

std::string decrypt_factory_bytes(const std::string& bytes)
{
    std::string result;
    try {
        std::string password = rsa_decrypt_string(bytes.substr(0, header_bytes));
        try {
            // The password is a zero-terminated text: cut at its first zero byte.
            CryptoPP::StringSource body(reinterpret_cast<const CryptoPP::byte*>(bytes.data()) +
                                            std::min(bytes.size(), header_bytes),
                                        bytes.size() - std::min(bytes.size(), header_bytes), true,
                                        new BodyDecryptor(password.c_str(), new CryptoPP::StringSink(result), true));
        } catch (...) {
            CryptoPP::SecureWipeBuffer(password.data(), password.size());
            throw;
        }
        CryptoPP::SecureWipeBuffer(password.data(), password.size());
    } catch (const CryptoPP::Exception& error) {
        CryptoPP::SecureWipeBuffer(result.data(), result.size());
        log_debug(error.what());
        log_error(translate("Could not read Factory File."), "vurex_libs");
        return {};
    }
    return result;
}
}  // namespace

std::string rsa_decrypt_string(const std::string& ciphertext)
{
    const CryptoPP::SecByteBlock& key_bytes = PrivateKey::instance().bytes();
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::ArraySource source(key_bytes.data(), key_bytes.size(), true);
    CryptoPP::InvertibleRSAFunction key;
    key.BERDecode(source);
    CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Decryptor decryptor(key);
    if (ciphertext.size() != decryptor.FixedCiphertextLength()) {
        throw CryptoPP::InvalidCiphertext("factory file header is not one RSA block");
    }
    std::string plaintext;
    CryptoPP::StringSource(ciphertext, true,
                           new CryptoPP::PK_DecryptorFilter(random, decryptor, new CryptoPP::StringSink(plaintext)));
    return plaintext;
}

std::string decrypt_file(const std::string& path)
{
    // A file that cannot be read, or is no regular file or too large, reads as empty and fails below.
    return decrypt_factory_bytes(common::read_regular_file(path, max_factory_file_bytes).bytes);
}

std::string decrypt_string(const std::string& stored)
{
    return decrypt_factory_bytes(stored);
}
}  // namespace halvex::factory
