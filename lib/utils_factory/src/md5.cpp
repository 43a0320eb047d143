#include <halvex/factory/md5.hpp>

// Crypto++ keeps MD5 in its "Weak" namespace; a content name needs no collision resistance against an attacker.
#define CRYPTOPP_ENABLE_NAMESPACE_WEAK 1
#include <cryptopp/md5.h>

namespace halvex::factory {
MD5::MD5(const std::string& text)
{
    static_assert(CryptoPP::Weak::MD5::DIGESTSIZE == 16);
    CryptoPP::Weak::MD5().CalculateDigest(digest_.data(), reinterpret_cast<const CryptoPP::byte*>(text.data()),
                                          text.size());
}

std::string MD5::hexdigest() const
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(2 * digest_.size());
    for (const std::uint8_t byte : digest_) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 0x0f]);
    }
    return out;
}
}  // namespace halvex::factory
