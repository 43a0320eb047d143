/*
 * Turns Base32 seeds into time-based one-time codes and checks codes against them. seed_file_lock
 * reads and trims a seed file and hands the text to an oath, which normalizes and decodes it to
 * key bytes again for each request. The time, counted in 30-second steps, becomes a counter;
 * HMAC-SHA1 of key and counter gives a digest, and hotp() cuts that down to a six-digit number.
 * Malformed seeds surface as std::invalid_argument, which seed_file_lock turns into a logged
 * refusal. The clock is a callable, so a caller can supply its own time.
 */
#include <halvex/common/one_time_code.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

#include <crypto++/hmac.h>
#include <crypto++/misc.h>
#include <crypto++/sha.h>

#include <halvex/common/log.hpp>

namespace CppTotp {
namespace Bytes {
namespace {

constexpr char base32_alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

/// Wipes a byte string when it goes out of scope, also when an exception passes.
class Wiper {
public:
    // Keeps a reference, so a Wiper must be declared after the string it guards: locals are
    // destroyed in reverse order, and the bytes must still exist when they are wiped.
    explicit Wiper(ByteString& bytes) : bytes_(bytes) {}
    ~Wiper() { clearByteString(&bytes_); }
    Wiper(const Wiper&) = delete;
    Wiper& operator=(const Wiper&) = delete;

private:
    ByteString& bytes_;
};

// Gives 0 to 25 for letters and 26 to 31 for the digits 2 to 7, or -1. Lower case is refused,
// which is why key_of() normalizes the seed before decoding.
int base32_value(char c)
{
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= '2' && c <= '7') {
        return c - '2' + 26;
    }
    return -1;
}

int hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

// Fills the array from its last byte backwards, so the highest byte comes first: 0x01020304 gives
// 01 02 03 04.
ByteString u32beToByteString(std::uint32_t value)
{
    ByteString out(4);
    for (int i = 3; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xffU);
        value >>= 8;
    }
    return out;
}

ByteString u64beToByteString(std::uint64_t value)
{
    ByteString out(8);
    for (int i = 7; i >= 0; --i) {
        out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value & 0xffU);
        value >>= 8;
    }
    return out;
}

std::string toHexString(const ByteString& bytes)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 0x0f]);
    }
    return out;
}

// Filters before pairing, so "0a:1B" gives the bytes 0a 1b. The 0 of a "0x" prefix counts as a
// digit: "0x12" leaves "012", an odd length, and throws.
ByteString fromHexStringSkipUnknown(const std::string& text)
{
    std::string digits;
    std::copy_if(text.begin(), text.end(), std::back_inserter(digits), [](char c) { return hex_value(c) >= 0; });
    if (digits.size() % 2 != 0) {
        throw std::invalid_argument("hex string (unknown characters ignored) length not divisible by 2");
    }
    ByteString out(digits.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<std::uint8_t>(hex_value(digits[2 * i]) * 16 + hex_value(digits[2 * i + 1]));
    }
    return out;
}

// Encodes one group, padded to eight characters. The single byte 0xff gives the five-bit values 31
// and 28, hence "74======".
std::string bytesToB32Chunk(const ByteString& chunk)
{
    if (chunk.empty() || chunk.size() > 5) {
        throw std::invalid_argument("need a chunk of at least 1 and at most 5 bytes");
    }
    // The chunk as a 40-bit number, first byte highest; each character takes five bits from the top.
    std::uint64_t bits = 0;
    // Missing bytes are shifted in as zeros, so the first byte sits at the top of the 40 bits
    // whatever the chunk length.
    for (std::size_t i = 0; i < 5; ++i) {
        bits = (bits << 8) | (i < chunk.size() ? chunk[i] : 0U);
    }
    // Indexed by chunk length: n bytes need 8n bits, rounded up to whole five-bit characters.
    // Three bytes are 24 bits and so take five characters.
    static constexpr std::size_t characters_for_length[] = {0, 2, 4, 5, 7, 8};
    const std::size_t used = characters_for_length[chunk.size()];
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        out.push_back(i < used ? base32_alphabet[(bits >> (35 - 5 * i)) & 0x1fU] : '=');
    }
    return out;
}

std::string toBase32(const ByteString& bytes)
{
    std::string out;
    for (std::size_t offset = 0; offset < bytes.size(); offset += 5) {
        const auto end = std::min(bytes.size(), offset + 5);
        ByteString chunk(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                         bytes.begin() + static_cast<std::ptrdiff_t>(end));
        Wiper wipe_chunk(chunk);
        out += bytesToB32Chunk(chunk);
    }
    return out;
}

// Decodes groups of eight characters and accepts upper case only. Empty text gives an empty
// result. The padding rule is checked per group, so a padded group may be followed by another
// group.
ByteString fromBase32(const std::string& text)
{
    if (text.size() % 8 != 0) {
        throw std::invalid_argument("base32 string length not divisible by 8");
    }
    ByteString out;
    for (std::size_t group = 0; group < text.size(); group += 8) {
        std::uint64_t bits = 0;
        std::size_t padding = 0;
        for (std::size_t i = 0; i < 8; ++i) {
            const char c = text[group + i];
            int value = 0;
            if (c == '=') {
                ++padding;
            } else {
                value = base32_value(c);
                if (value < 0) {
                    throw std::invalid_argument(std::string("not a base32 character: ") + c);
                }
                if (padding > 0) {
                    throw std::invalid_argument("padding character followed by non-padding character");
                }
            }
            bits = (bits << 5) | static_cast<std::uint64_t>(value);
        }
        // The padding count fixes how many whole bytes the other characters hold: six pads leave
        // two characters, ten bits, one byte. Counts of 2 and 5 are refused because no byte length
        // encodes to six or three characters.
        std::size_t byte_count = 0;
        switch (padding) {
        case 0: byte_count = 5; break;
        case 1: byte_count = 4; break;
        case 3: byte_count = 3; break;
        case 4: byte_count = 2; break;
        case 6: byte_count = 1; break;
        default: throw std::invalid_argument("invalid number of padding characters");
        }
        for (std::size_t i = 0; i < byte_count; ++i) {
            out.push_back(static_cast<std::uint8_t>((bits >> (32 - 8 * i)) & 0xffU));
        }
        bits = 0;
    }
    return out;
}

ByteString fromUnpaddedBase32(const std::string& text)
{
    std::string padded = text;
    // The outer remainder keeps a full last group from gaining eight pads: length 10 gets six,
    // length 16 gets none.
    padded.append((8 - padded.size() % 8) % 8, '=');
    auto out = fromBase32(padded);
    CryptoPP::SecureWipeBuffer(padded.data(), padded.size());
    return out;
}

// Overwrites the contents but keeps the size, so a cleared string is not an empty one.
void clearByteString(ByteString* bytes)
{
    if (bytes != nullptr && !bytes->empty()) {
        CryptoPP::SecureWipeBuffer(bytes->data(), bytes->size());
    }
}

// Both pointers must be non-null and must name different objects; with the same object, the first
// wipe would destroy the bytes to be moved. The source ends up zeroed at its old length.
void swizzleByteStrings(ByteString* target, ByteString* source)
{
    clearByteString(target);
    *target = *source;
    clearByteString(source);
}

}  // namespace Bytes

using Bytes::ByteString;
using Bytes::Wiper;

ByteString sha1(const ByteString& message)
{
    ByteString digest(CryptoPP::SHA1::DIGESTSIZE);
    CryptoPP::SHA1 hash;
    hash.CalculateDigest(digest.data(), message.data(), message.size());
    return digest;
}

ByteString hmacSha1(const ByteString& key, const ByteString& message, std::uint64_t block_size)
{
    if (block_size == CryptoPP::SHA1::BLOCKSIZE) {
        ByteString mac(CryptoPP::SHA1::DIGESTSIZE);
        CryptoPP::HMAC<CryptoPP::SHA1> hmac(key.data(), key.size());
        hmac.CalculateDigest(mac.data(), message.data(), message.size());
        return mac;
    }
    // Other block sizes are not offered by Crypto++'s HMAC: build RFC 2104 over its SHA-1.
    ByteString padded_key = key.size() > block_size ? sha1(key) : key;
    Wiper wipe_key(padded_key);
    // Taking the larger size means the key is extended with zeros but never cut: for a block size
    // below 20, a key hashed to 20 bytes stays at 20.
    padded_key.resize(std::max<std::size_t>(padded_key.size(), block_size), 0);
    ByteString inner(padded_key);
    Wiper wipe_inner(inner);
    ByteString outer(padded_key);
    Wiper wipe_outer(outer);
    for (std::size_t i = 0; i < padded_key.size(); ++i) {
        inner[i] ^= 0x36;
        outer[i] ^= 0x5c;
    }
    // The inner hash covers the masked key followed by the message; the outer hash covers the
    // other masked key followed by the inner digest.
    inner.insert(inner.end(), message.begin(), message.end());
    ByteString inner_digest = sha1(inner);
    Wiper wipe_digest(inner_digest);
    outer.insert(outer.end(), inner_digest.begin(), inner_digest.end());
    return sha1(outer);
}

ByteString hmacSha1_64(const ByteString& key, const ByteString& message)
{
    return hmacSha1(key, message, 64);
}

std::uint32_t hotp(const ByteString& key, std::uint64_t counter, std::uint64_t digits, const HmacFunction& hmac)
{
    ByteString message = Bytes::u64beToByteString(counter);
    Wiper wipe_message(message);
    ByteString mac = hmac(key, message);
    Wiper wipe_mac(mac);
    if (mac.size() < 4) {
        throw std::invalid_argument("HMAC shorter than 4 bytes");
    }
    // Six digits give a modulus of 1000000, so a value of 1234567890 becomes 567890. The result is
    // a number, so leading zeros are lost: code 000042 is 42.
    std::uint32_t modulus = 1;
    for (std::uint64_t i = 0; i < digits; ++i) {
        modulus *= 10U;  // unsigned 32-bit on purpose: more than 9 digits is not meaningful
    }
    // The low four bits of the last byte choose where to read four bytes: a last byte of 0x5a
    // selects bytes 10 to 13. SHA-1's 20 bytes always leave room for that; the limit matters for a
    // shorter digest from another HmacFunction.
    const std::size_t offset = std::min<std::size_t>(mac.back() & 0x0fU, mac.size() - 4);
    // Masking the first byte with 0x7f keeps the value below 2^31.
    std::uint32_t value = ((mac[offset] & 0x7fU) << 24) | (static_cast<std::uint32_t>(mac[offset + 1]) << 16) |
                          (static_cast<std::uint32_t>(mac[offset + 2]) << 8) | mac[offset + 3];
    // From 32 digits on, the wrapped modulus is 0, as 10^32 is a multiple of 2^32; the whole value
    // is then returned instead of dividing by zero.
    const std::uint32_t result = modulus == 0 ? value : value % modulus;
    value = 0;
    return result;
}

// Time 59 with start 0 and step 30 gives counter 1. The time must not lie before start, because
// the unsigned subtraction would wrap to a huge counter.
std::uint32_t totp(const ByteString& key, std::uint64_t time, std::uint64_t start, std::uint64_t step,
                   std::uint64_t digits, const HmacFunction& hmac)
{
    if (step == 0) {
        throw std::invalid_argument("time step of 0 seconds");
    }
    return hotp(key, (time - start) / step, digits, hmac);
}

}  // namespace CppTotp

namespace halvex::common {
namespace {

using CppTotp::Bytes::Wiper;

constexpr std::uint64_t step_s = 30;
constexpr std::uint64_t digits = 6;

// The normalized copy of the seed is wiped on success and on a decoding error alike. The returned
// key is the caller's to wipe, which get() and check() do with a Wiper.
CppTotp::Bytes::ByteString key_of(const std::string& seed)
{
    std::string normalized = normalizedBase32String(seed);
    try {
        auto key = CppTotp::Bytes::fromUnpaddedBase32(normalized);
        CryptoPP::SecureWipeBuffer(normalized.data(), normalized.size());
        return key;
    } catch (...) {
        CryptoPP::SecureWipeBuffer(normalized.data(), normalized.size());
        throw;
    }
}

/// Reads a small regular file whole into `content`; false when it is missing, not a regular file, larger than a
/// seed file can sensibly be, or unreadable.
bool read_seed_file(const std::string& path, std::string& content)
{
    constexpr std::uintmax_t max_seed_file_bytes = 4096;
    std::error_code error;
    // On an error file_size() returns the largest possible value, so the size test refuses that
    // case too.
    if (!std::filesystem::is_regular_file(path, error) ||
        std::filesystem::file_size(path, error) > max_seed_file_bytes || error) {
        return false;
    }
    try {
        std::ifstream in(path, std::ios::binary);
        in.exceptions(std::ios::badbit);
        content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // A file that could not be opened has its fail bit set without end-of-file, which yields
        // false. An empty file counts as read, and seed_file_lock::check() refuses it later.
        return static_cast<bool>(in) || in.eof();
    } catch (const std::exception&) {
        CryptoPP::SecureWipeBuffer(content.data(), content.size());
        content.clear();
        return false;
    }
}

std::uint32_t code_for(const CppTotp::Bytes::ByteString& key, std::uint64_t time_s)
{
    return CppTotp::totp(key, time_s, 0, step_s, digits, CppTotp::hmacSha1_64);
}

}  // namespace

std::uint64_t system_seconds()
{
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(now).count());
}

// Drops spaces, hyphens and newlines and raises ASCII letters to upper case: "ab-cd 23" becomes
// "ABCD23". Other characters stay, so that decoding rejects them rather than hiding a mistyped
// seed.
std::string normalizedBase32String(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == ' ' || c == '-' || c == '\n') {
            continue;
        }
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return out;
}

oath::oath(const std::string& seed, std::uint32_t window) : oath(seed, window, system_seconds)
{
}

// An empty clock falls back to the system time, so clock_ can be called without a check.
oath::oath(const std::string& seed, std::uint32_t window, seconds_clock clock)
    : seed_(seed), window_(window), clock_(clock ? std::move(clock) : seconds_clock(system_seconds))
{
}

oath::~oath()
{
    CryptoPP::SecureWipeBuffer(seed_.data(), seed_.size());
}

std::uint32_t oath::get(std::uint64_t time_s) const
{
    auto key = key_of(seed_);
    Wiper wipe_key(key);
    return code_for(key, time_s);
}

std::uint32_t oath::get() const
{
    return get(clock_());
}

bool oath::check(std::uint32_t code) const
{
    auto key = key_of(seed_);
    Wiper wipe_key(key);
    // The window is read as signed: w >= -3 gives w + 4 steps, from two steps ahead back to w + 1 steps behind.
    const std::int64_t steps = static_cast<std::int64_t>(static_cast<std::int32_t>(window_)) + 4;
    // Starts 60 seconds, two steps, ahead and walks back. Window 1 gives five steps, at +60, +30,
    // 0, -30 and -60 seconds. A window of -4 or less when read as signed gives no steps, so every
    // code is refused.
    const std::uint64_t first_s = clock_() + 60;
    std::uint32_t matched = 0;
    for (std::int64_t k = 0; k < steps; ++k) {
        const std::uint64_t back_s = step_s * static_cast<std::uint64_t>(k);
        if (back_s > first_s) {
            break;  // before the epoch: depends on the clock only, never on the code
        }
        // No early exit on a match, so the time taken does not depend on which step matched.
        matched |= static_cast<std::uint32_t>((code_for(key, first_s - back_s) ^ code) == 0U);
    }
    return matched != 0U;
}

seed_file_lock::seed_file_lock(std::string seed_file_key, std::string seed_file, std::uint32_t window,
                               seconds_clock clock)
    : seed_file_key_(std::move(seed_file_key)), seed_file_(std::move(seed_file)), window_(window),
      clock_(clock ? std::move(clock) : seconds_clock(system_seconds))
{
}

// Reads the file on each call, so a replaced seed takes effect at the next check. A warning is
// logged only when the seed file is unusable; a code that merely fails to match returns false
// silently.
bool seed_file_lock::check(std::uint32_t code) const
{
    // The settings text redacts seed-file paths, so the warnings name the key, never the path.
    const auto refuse = [this](const char* why) {
        halvex::log_warning("One-time code refused: the seed file of settings key '" + seed_file_key_ + "' " + why);
        return false;
    };
    if (seed_file_.empty()) {
        return refuse("is not configured");
    }
    std::string seed;
    if (!read_seed_file(seed_file_, seed)) {
        return refuse("is missing or unreadable");
    }
    // A seed file usually ends with a line end; other white space around the seed is not part of it either.
    const auto first = seed.find_first_not_of(" \t\r\n");
    const auto last = seed.find_last_not_of(" \t\r\n");
    // Text of white space alone has no first character to find, and substr() would throw on npos,
    // so that case becomes an empty string and is refused below.
    std::string trimmed = first == std::string::npos ? std::string() : seed.substr(first, last - first + 1);
    CryptoPP::SecureWipeBuffer(seed.data(), seed.size());
    if (trimmed.empty()) {
        return refuse("holds no seed");
    }
    bool accepted = false;
    try {
        const oath checker(trimmed, window_, clock_);
        accepted = checker.check(code);
    } catch (const std::invalid_argument&) {
        // The exception text may quote a character of the seed, so it is not logged.
        CryptoPP::SecureWipeBuffer(trimmed.data(), trimmed.size());
        return refuse("does not hold a Base32 seed");
    }
    CryptoPP::SecureWipeBuffer(trimmed.data(), trimmed.size());
    return accepted;
}

}  // namespace halvex::common
