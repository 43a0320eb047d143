/*
 * Creates RSA key pairs as DER files and encrypts a document in two layers: the password under the
 * public key, then the document under the password. The output is the RSA block followed directly
 * by the body, so only the holder of the private key can recover the password and with it the
 * text. The bytes of the public key file, loaded with `read_file`, and a fresh `random_password`
 * are fitting inputs for `encrypt_factory`.
 */
#include "calibration_writer.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

#include <cryptopp/default.h>
#include <cryptopp/des.h>
#include <cryptopp/files.h>
#include <cryptopp/filters.h>
#include <cryptopp/hmac.h>
#include <cryptopp/oaep.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/sha.h>

namespace halvex::tools::testcalib {
namespace {
using BodyEncryptor = CryptoPP::DataEncryptorWithMAC<CryptoPP::DES_EDE2, CryptoPP::SHA1, CryptoPP::HMAC<CryptoPP::SHA1>,
                                                     CryptoPP::DataParametersInfo<8, 16, 20, 8, 200>>;
}  // namespace

void generate_key_pair(const std::filesystem::path& directory)
{
    std::filesystem::create_directories(directory);
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::InvertibleRSAFunction private_key;
    private_key.GenerateRandomWithKeySize(random, 3072);
    // Copies just the public part, modulus and public exponent, out of the private key.
    const CryptoPP::RSAFunction public_key(private_key);

    std::string private_der;
    CryptoPP::StringSink private_sink(private_der);
    private_key.DEREncode(private_sink);
    const auto private_path = directory / "private.der";
    {
        // Created with owner-only rights, so the key is never readable by others, not even briefly.
        std::ofstream(private_path, std::ios::binary | std::ios::trunc).close();
        ::chmod(private_path.c_str(), 0600);
    }
    // Truncating an existing file keeps its mode, so the owner-only rights set above still hold
    // once the key is in it.
    write_file(private_path, private_der);
    // A string does not clear its memory when destroyed, so the encoded key is overwritten here.
    CryptoPP::SecureWipeBuffer(private_der.data(), private_der.size());

    std::string public_der;
    CryptoPP::StringSink public_sink(public_der);
    public_key.DEREncode(public_sink);
    write_file(directory / "public.der", public_der);
}

std::string random_password()
{
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    CryptoPP::AutoSeededRandomPool random;
    std::string password(32, ' ');
    for (char& c : password) {
        // GenerateWord32 includes its upper bound, hence the - 1: the 62 characters have indexes 0
        // to 61.
        c = alphabet[random.GenerateWord32(0, static_cast<CryptoPP::word32>(alphabet.size() - 1))];
    }
    return password;
}

// OAEP limits the password length: a 3072-bit key makes a block of 384 bytes, which leaves 384 - 2
// * 20 - 2 = 342 for the password, and Crypto++ throws on more. Its padding is random, so equal
// inputs give different bytes.
std::string encrypt_factory(const std::string& document, const std::string& public_key_der, const std::string& password)
{
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::RSAFunction public_key;
    CryptoPP::StringSource key_source(public_key_der, true);
    public_key.BERDecode(key_source);
    CryptoPP::RSAES<CryptoPP::OAEP<CryptoPP::SHA1>>::Encryptor encryptor(public_key);

    std::string bytes;
    // `true` pumps the whole input through at once, and each filter owns the one attached to it,
    // so nothing needs deleting. The sink appends to `bytes`, which is why the password must be
    // encrypted before the document.
    CryptoPP::StringSource(password, true,
                           new CryptoPP::PK_EncryptorFilter(random, encryptor, new CryptoPP::StringSink(bytes)));
    // The whole password, zero bytes included, keys the body; a reader stops at the first zero.
    CryptoPP::StringSource(document, true,
                           new BodyEncryptor(reinterpret_cast<const CryptoPP::byte*>(password.data()), password.size(),
                                             new CryptoPP::StringSink(bytes)));
    return bytes;
}

std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    // Binary mode and stream-buffer iterators keep every byte, zeros and line ends included; an
    // empty file gives an empty string.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open also ends here, since writing to a failed stream leaves it failed.
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}
}  // namespace halvex::tools::testcalib
