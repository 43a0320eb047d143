#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <halvex/common/export.hpp>

/// Byte strings, SHA-1, HMAC-SHA1, HOTP (RFC 4226) and TOTP (RFC 6238). Stateless; any thread.
namespace CppTotp {
namespace Bytes {

/// A sequence of bytes with value semantics.
using ByteString = std::vector<std::uint8_t>;

/// The 4 bytes of a value, most significant first.
HALVEX_EXPORT ByteString u32beToByteString(std::uint32_t value);
/// The 8 bytes of a value, most significant first.
HALVEX_EXPORT ByteString u64beToByteString(std::uint64_t value);
/// Two lower-case hexadecimal digits per byte, high digit first.
HALVEX_EXPORT std::string toHexString(const ByteString& bytes);
/// Bytes from the hexadecimal digits of a text, other characters skipped; throws std::invalid_argument on an odd
/// number of digits.
HALVEX_EXPORT ByteString fromHexStringSkipUnknown(const std::string& text);
/// RFC 4648 Base32 with padding.
HALVEX_EXPORT std::string toBase32(const ByteString& bytes);
/// Bytes of one chunk of 1 to 5 bytes as padded Base32; throws std::invalid_argument for other lengths.
HALVEX_EXPORT std::string bytesToB32Chunk(const ByteString& chunk);
/// Bytes of padded Base32 text (upper case only); throws std::invalid_argument on malformed text.
HALVEX_EXPORT ByteString fromBase32(const std::string& text);
/// Bytes of Base32 text whose padding may be missing; throws std::invalid_argument on malformed text.
HALVEX_EXPORT ByteString fromUnpaddedBase32(const std::string& text);
/// Overwrites every byte with 0, keeping the length. A null pointer is ignored.
HALVEX_EXPORT void clearByteString(ByteString* bytes);
/// Wipes the target, copies the source into it, then wipes the source.
HALVEX_EXPORT void swizzleByteStrings(ByteString* target, ByteString* source);

}  // namespace Bytes

/// An HMAC function: (key, message) -> MAC.
using HmacFunction = std::function<Bytes::ByteString(const Bytes::ByteString&, const Bytes::ByteString&)>;

/// The SHA-1 digest (20 bytes).
HALVEX_EXPORT Bytes::ByteString sha1(const Bytes::ByteString& message);
/// HMAC-SHA1 (RFC 2104) with the given block size in bytes.
HALVEX_EXPORT Bytes::ByteString hmacSha1(const Bytes::ByteString& key, const Bytes::ByteString& message,
                                         std::uint64_t block_size);
/// HMAC-SHA1 with the block size of SHA-1, 64 bytes.
HALVEX_EXPORT Bytes::ByteString hmacSha1_64(const Bytes::ByteString& key, const Bytes::ByteString& message);
/// HOTP value of a counter (RFC 4226); at most 9 digits are meaningful.
HALVEX_EXPORT std::uint32_t hotp(const Bytes::ByteString& key, std::uint64_t counter, std::uint64_t digits,
                                 const HmacFunction& hmac);
/// TOTP value (RFC 6238): HOTP of (time - start) / step.
HALVEX_EXPORT std::uint32_t totp(const Bytes::ByteString& key, std::uint64_t time, std::uint64_t start,
                                 std::uint64_t step, std::uint64_t digits, const HmacFunction& hmac);

}  // namespace CppTotp

namespace halvex::common {

/// Seconds since the Unix epoch; `oath` asks it for "now".
using seconds_clock = std::function<std::uint64_t()>;

/// The system clock, truncated to whole seconds since the Unix epoch.
HALVEX_EXPORT std::uint64_t system_seconds();

/// The seed text with blanks, hyphens and line feeds removed and lower-case letters made upper-case.
HALVEX_EXPORT std::string normalizedBase32String(const std::string& text);

/// Checks six-digit time-based one-time codes (30-second steps, HMAC-SHA1) against one Base32 seed.
/// The seed is a secret: it is never logged, and it is wiped from memory when the object goes.
/// Immutable after construction; any number of threads may call `get` and `check` at once.
class HALVEX_EXPORT oath {
public:
    /// Keeps the seed unchanged (it is normalised at every use) and the window of extra past steps.
    oath(const std::string& seed, std::uint32_t window);
    /// The same, asking `clock` for the current time; tests use it to fix "now".
    oath(const std::string& seed, std::uint32_t window, seconds_clock clock);
    ~oath();
    oath(const oath&) = delete;
    oath& operator=(const oath&) = delete;

    /// The code (0 to 999999) for a time in seconds since the epoch; throws std::invalid_argument for a bad seed.
    std::uint32_t get(std::uint64_t time_s) const;
    /// The code for the current time; throws std::invalid_argument for a bad seed.
    std::uint32_t get() const;
    /// True when the code matches one of the steps from now + 60 s back to now - 30 (window + 1) s.
    /// Every step is computed and compared, so the time taken does not tell which step matched.
    /// Throws std::invalid_argument for a bad seed.
    bool check(std::uint32_t code) const;

private:
    std::string seed_;
    std::uint32_t window_;
    seconds_clock clock_;
};

/// Checks codes against a seed held in a file, read at every check so the seed is not kept in memory.
/// An absent, unreadable, empty or malformed seed file refuses every code, logged at warning naming the
/// settings key: the path is as secret as the seed, so neither is logged. Thread-safe.
class HALVEX_EXPORT seed_file_lock {
public:
    /// `seed_file` names the file holding the Base32 seed (an empty path refuses every code);
    /// `seed_file_key` is the settings key it came from, the name the warnings use.
    seed_file_lock(std::string seed_file_key, std::string seed_file, std::uint32_t window,
                   seconds_clock clock = system_seconds);

    /// True when a seed could be read and the code matches it (see `oath::check`).
    bool check(std::uint32_t code) const;

private:
    std::string seed_file_key_;
    std::string seed_file_;
    std::uint32_t window_;
    seconds_clock clock_;
};

}  // namespace halvex::common
