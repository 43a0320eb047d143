/*
 * Checks one-time codes layer by layer against published vectors and fixed error texts: SHA-1 and
 * HMAC, HOTP and TOTP on top of them, the Base32 and byte helpers, then oath, which turns a Base32
 * seed into codes, and seed_file_lock, which takes the seed from a file. The window and an
 * injected clock decide which time steps are accepted, so the tests fix the clock. A bad seed
 * shows differently by layer: the decoder and oath throw std::invalid_argument, while the lock
 * returns false.
 */
#include <halvex/common/one_time_code.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include <crypto++/sha.h>
#include <gtest/gtest.h>

#include <halvex/test/temp_directory.hpp>

namespace {

using CppTotp::Bytes::ByteString;
using halvex::common::oath;

// RFC 4226 / RFC 6238 test secret "12345678901234567890" and its Base32 form.
const std::string rfc_secret = "12345678901234567890";
const std::string rfc_seed = "GEZDGNBVGY3TQOJQGEZDGNBVGY3TQOJQ";

// Takes the characters without a terminating zero, which would change the digests.
ByteString bytes_of(const std::string& text)
{
    return ByteString(text.begin(), text.end());
}

// Lets one EXPECT_EQ check both the exception type and its text. If nothing is thrown, the marker
// at the end matches no expected message; an exception of another type passes through and fails
// the test.
std::string invalid_argument_text(const std::function<void()>& call)
{
    try {
        call();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "<no std::invalid_argument>";
}

halvex::common::seconds_clock fixed_clock(std::uint64_t now_s)
{
    return [now_s] { return now_s; };
}

TEST(Hotp, MatchesRfc4226Vectors)
{
    // The index is the counter. Entry 1 links to the TOTP table: 59 s / 30 s gives counter 1, and
    // 94287082 ends in the same 287082.
    const std::uint32_t expected[] = {755224, 287082, 359152, 969429, 338314, 254676, 287922, 162583, 399871, 520489};
    for (std::uint64_t counter = 0; counter < 10; ++counter) {
        EXPECT_EQ(CppTotp::hotp(bytes_of(rfc_secret), counter, 6, CppTotp::hmacSha1_64), expected[counter])
            << "counter " << counter;
    }
}

struct TotpVector {
    const char* name;
    // Needs 64 bits: the last row, 20000000000, is beyond 4294967295.
    std::uint64_t time_s;
    // Kept as a number, so a leading zero is dropped: 07081804 is written 7081804, since a literal
    // starting with 0 would be read as octal.
    std::uint32_t eight_digits;
};

void PrintTo(const TotpVector& row, std::ostream* out)
{
    *out << row.name;
}

class TotpRfc6238 : public ::testing::TestWithParam<TotpVector> {};

TEST_P(TotpRfc6238, EightDigitsAndSixDigitOathCode)
{
    const auto& row = GetParam();
    EXPECT_EQ(CppTotp::totp(bytes_of(rfc_secret), row.time_s, 0, 30, 8, CppTotp::hmacSha1_64), row.eight_digits);
    // The six-digit code is the last six digits of the same truncated value.
    EXPECT_EQ(oath(rfc_seed, 0).get(row.time_s), row.eight_digits % 1000000U);
}

INSTANTIATE_TEST_SUITE_P(Sha1, TotpRfc6238,
                         ::testing::Values(TotpVector{"t59", 59, 94287082},
                                           TotpVector{"t1111111109", 1111111109, 7081804},
                                           TotpVector{"t1111111111", 1111111111, 14050471},
                                           TotpVector{"t1234567890", 1234567890, 89005924},
                                           TotpVector{"t2000000000", 2000000000, 69279037},
                                           TotpVector{"t20000000000", 20000000000ULL, 65353130}),
                         [](const auto& info) { return std::string(info.param.name); });

struct HmacVector {
    const char* name;
    ByteString key;
    std::string message;
    const char* mac_hex;
};

void PrintTo(const HmacVector& row, std::ostream* out)
{
    *out << row.name;
}

class HmacSha1Rfc2202 : public ::testing::TestWithParam<HmacVector> {};

TEST_P(HmacSha1Rfc2202, Matches)
{
    const auto& row = GetParam();
    EXPECT_EQ(CppTotp::Bytes::toHexString(CppTotp::hmacSha1_64(row.key, bytes_of(row.message))), row.mac_hex);
}

// The parentheses matter: ByteString(20, 0x0b) is 20 equal bytes, while braces would list just
// two. The 80-byte key exceeds SHA-1's 64-byte block and so covers the path that hashes the key
// first.
INSTANTIATE_TEST_SUITE_P(
    Vectors, HmacSha1Rfc2202,
    ::testing::Values(HmacVector{"case1", ByteString(20, 0x0b), "Hi There", "b617318655057264e28bc0b6fb378c8ef146be00"},
                      HmacVector{"case2", ByteString{'J', 'e', 'f', 'e'}, "what do ya want for nothing?",
                                 "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
                      HmacVector{"key_longer_than_block", ByteString(80, 0xaa),
                                 "Test Using Larger Than Block-Size Key - Hash Key First",
                                 "aa4ae5e15272d00e95705637ce8a3b55ed402112"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HmacSha1, OtherBlockSizeFollowsRfc2104)
{
    // Independent RFC 2104 construction with a 128-byte block straight over Crypto++'s SHA-1.
    const ByteString key = bytes_of("a key of some length");
    const ByteString message = bytes_of("message");
    // Both pads start as if the key were zero-filled to the block size, because x ^ 0 is x; the
    // loop then mixes in only the 20 real key bytes. The key must stay within 128 bytes, or the
    // loop would write past the pads. The inner hash covers 128 + 7 bytes, the outer one 128 + 20.
    ByteString inner(128, 0x36);
    ByteString outer(128, 0x5c);
    for (std::size_t i = 0; i < key.size(); ++i) {
        inner[i] ^= key[i];
        outer[i] ^= key[i];
    }
    inner.insert(inner.end(), message.begin(), message.end());
    ByteString inner_digest(20);
    CryptoPP::SHA1().CalculateDigest(inner_digest.data(), inner.data(), inner.size());
    outer.insert(outer.end(), inner_digest.begin(), inner_digest.end());
    ByteString expected(20);
    CryptoPP::SHA1().CalculateDigest(expected.data(), outer.data(), outer.size());

    EXPECT_EQ(CppTotp::hmacSha1(key, message, 128), expected);
}

TEST(Sha1, MatchesFips180Vectors)
{
    EXPECT_EQ(CppTotp::Bytes::toHexString(CppTotp::sha1(bytes_of("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(CppTotp::Bytes::toHexString(CppTotp::sha1({})), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

struct Base32Vector {
    const char* name;
    const char* plain;
    const char* encoded;
};

void PrintTo(const Base32Vector& row, std::ostream* out)
{
    *out << row.name;
}

class Base32Rfc4648 : public ::testing::TestWithParam<Base32Vector> {};

TEST_P(Base32Rfc4648, RoundTrips)
{
    const auto& row = GetParam();
    EXPECT_EQ(CppTotp::Bytes::toBase32(bytes_of(row.plain)), row.encoded);
    EXPECT_EQ(CppTotp::Bytes::fromBase32(row.encoded), bytes_of(row.plain));
}

// Inputs of one to five bytes cover each possible padding length: 6, 4, 3, 1 and 0. For "f", the
// bits 01100110 split into 01100 (M) and 110, filled up with zeros to 11000 (Y). "foobar" goes on
// into a second group of eight.
INSTANTIATE_TEST_SUITE_P(Vectors, Base32Rfc4648,
                         ::testing::Values(Base32Vector{"empty", "", ""}, Base32Vector{"f", "f", "MY======"},
                                           Base32Vector{"fo", "fo", "MZXQ===="}, Base32Vector{"foo", "foo", "MZXW6==="},
                                           Base32Vector{"foob", "foob", "MZXW6YQ="},
                                           Base32Vector{"fooba", "fooba", "MZXW6YTB"},
                                           Base32Vector{"foobar", "foobar", "MZXW6YTBOI======"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadBase32 {
    const char* name;
    const char* text;
    const char* message;
};

void PrintTo(const BadBase32& row, std::ostream* out)
{
    *out << row.name;
}

class Base32Rejects : public ::testing::TestWithParam<BadBase32> {};

TEST_P(Base32Rejects, WithItsMessage)
{
    const auto& row = GetParam();
    EXPECT_EQ(invalid_argument_text([&] { CppTotp::Bytes::fromBase32(row.text); }), row.message);
}

// The strict decoder takes upper case only; lower-case seeds work in oath because they are
// normalised first. Two padding characters would leave six letters, or 30 bits, and seven would
// leave 5 bits; no whole number of bytes encodes to either, so the count itself is refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, Base32Rejects,
    ::testing::Values(BadBase32{"seven_characters", "MZXW6YT", "base32 string length not divisible by 8"},
                      BadBase32{"digit_one", "MZXW6YT1", "not a base32 character: 1"},
                      BadBase32{"lower_case", "mzxw6ytb", "not a base32 character: m"},
                      BadBase32{"padding_then_letter", "MZ=W6YTB",
                                "padding character followed by non-padding character"},
                      BadBase32{"two_padding", "MZXW6Y==", "invalid number of padding characters"},
                      BadBase32{"seven_padding", "M=======", "invalid number of padding characters"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Base32, UnpaddedSeedLengths)
{
    // 32 characters of 5 bits make 160 bits, which are 20 bytes.
    EXPECT_EQ(CppTotp::Bytes::fromUnpaddedBase32(rfc_seed).size(), 20U);
    EXPECT_EQ(CppTotp::Bytes::fromBase32("ME======"), ByteString{0x61});
    // The 33rd character starts a new group of eight that would need seven padding characters, a
    // count the decoder refuses.
    EXPECT_EQ(invalid_argument_text([] { CppTotp::Bytes::fromUnpaddedBase32(rfc_seed + "A"); }),
              "invalid number of padding characters");
    // Five bytes are 40 bits and fill the eight characters of a chunk, so six cannot fit.
    EXPECT_EQ(invalid_argument_text([] { CppTotp::Bytes::bytesToB32Chunk(ByteString(6, 0)); }),
              "need a chunk of at least 1 and at most 5 bytes");
}

TEST(Bytes, HexAndBigEndianAndWiping)
{
    EXPECT_EQ(CppTotp::Bytes::toHexString(ByteString{0, 171, 255}), "00abff");
    // Colon, hyphen and space are skipped, and the six digits left, in either case, pair up into
    // three bytes.
    EXPECT_EQ(CppTotp::Bytes::fromHexStringSkipUnknown("00:ab-F f"), (ByteString{0x00, 0xab, 0xff}));
    EXPECT_EQ(invalid_argument_text([] { CppTotp::Bytes::fromHexStringSkipUnknown("abc"); }),
              "hex string (unknown characters ignored) length not divisible by 2");
    EXPECT_EQ(CppTotp::Bytes::u32beToByteString(0x01020304U), (ByteString{1, 2, 3, 4}));
    EXPECT_EQ(CppTotp::Bytes::u64beToByteString(0x0102030405060708ULL), (ByteString{1, 2, 3, 4, 5, 6, 7, 8}));

    // The sizes differ on purpose: the target takes over the source's length along with its bytes,
    // and the source keeps its length but is zeroed, so no copy of the content stays behind in it.
    ByteString target{9, 9};
    ByteString source{1, 2, 3};
    CppTotp::Bytes::swizzleByteStrings(&target, &source);
    EXPECT_EQ(target, (ByteString{1, 2, 3}));
    EXPECT_EQ(source, (ByteString{0, 0, 0}));
}

TEST(Oath, NormalisedSeedGivesTheSameCodes)
{
    // Spaces, hyphens and newlines go and letters become upper case, but the tab and the padding
    // character stay. A seed with a tab in it is therefore not repaired here.
    EXPECT_EQ(halvex::common::normalizedBase32String("gezd gnbv-gy3t\nqojq\tx="), "GEZDGNBVGY3TQOJQ\tX=");
    const oath compact(rfc_seed, 0);
    const oath written("gezd-gnbv gy3t-qojq\ngezd gnbv gy3t qojq", 0);
    EXPECT_EQ(written.get(1111111109), compact.get(1111111109));
}

TEST(Oath, BadSeedThrowsInsteadOfRefusing)
{
    // Construction stands outside the EXPECT_THROW lines because it accepts the bad text; the 0 is
    // reported only once a code is needed. Callers of check must expect an exception here, not
    // just false.
    const oath bad("GEZDGNBVGY3TQOJ0", 0, fixed_clock(59));
    EXPECT_THROW(bad.get(), std::invalid_argument);
    EXPECT_THROW(bad.check(1), std::invalid_argument);
}

struct WindowCase {
    const char* name;
    std::uint32_t window;
    std::int64_t offset_s;  // time of the presented code relative to "now"
    bool accepted;
};

void PrintTo(const WindowCase& row, std::ostream* out)
{
    *out << row.name;
}

class OathWindow : public ::testing::TestWithParam<WindowCase> {};

TEST_P(OathWindow, AcceptsTheStepsOfTheWindowOnly)
{
    const auto& row = GetParam();
    const std::uint64_t now_s = 1111111110;  // the start of a step, so offsets of whole steps are exact
    const oath checker(rfc_seed, row.window, fixed_clock(now_s));
    // get with an explicit time ignores the clock, while check uses it. The sum is done in signed
    // arithmetic because offsets can be negative. Distant steps can share a six-digit code by
    // chance, so a new refusing row must not hit a code from inside its window.
    const std::uint32_t code = checker.get(static_cast<std::uint64_t>(static_cast<std::int64_t>(now_s) + row.offset_s));
    EXPECT_EQ(checker.check(code), row.accepted);
}

// Accepted steps run from window + 1 back to two ahead. Window 0 thus takes -30 s to +60 s, and
// window 10 takes 11 steps back (-330 s) but not 12. Read as -1, the window starts at the current
// step; read as -4, it would start three steps ahead, beyond its own end, so nothing matches.
INSTANTIATE_TEST_SUITE_P(
    Steps, OathWindow,
    ::testing::Values(WindowCase{"w0_two_ahead", 0, 60, true}, WindowCase{"w0_one_ahead", 0, 30, true},
                      WindowCase{"w0_now", 0, 0, true}, WindowCase{"w0_one_back", 0, -30, true},
                      WindowCase{"w0_two_back", 0, -60, false}, WindowCase{"w0_three_ahead", 0, 90, false},
                      WindowCase{"w10_eleven_back", 10, -330, true}, WindowCase{"w10_twelve_back", 10, -360, false},
                      WindowCase{"w2880_day_back", 2880, -2881 * 30, true},
                      WindowCase{"w2880_past_day", 2880, -2882 * 30, false},
                      // The window is read as a signed number: 0xffffffff is -1, three steps.
                      WindowCase{"wminus1_now", 0xffffffffU, 0, true},
                      WindowCase{"wminus1_one_back", 0xffffffffU, -30, false},
                      WindowCase{"wminus4_nothing", 0xfffffffcU, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Oath, LeadingZeroCodeMatchesAsNumberAndLargeCodesNever)
{
    const oath checker(rfc_seed, 0, fixed_clock(1234567890));
    EXPECT_EQ(checker.get(), 5924U);  // shown as "005924" by an authenticator
    EXPECT_TRUE(checker.check(5924));
    // Has the same last six digits as the right code; check compares the whole number and does not
    // reduce it modulo 1000000.
    EXPECT_FALSE(checker.check(1005924));
}

class SeedFileLock : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& content)
    {
        const auto path = dir_ / name;
        // The temporary stream is destroyed at the end of this statement, so the content is
        // flushed and closed before a lock reads the file. Binary mode keeps newlines as given.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Must be declared before dir_: members are initialised in declaration order, and dir_ refers
    // to the path this one hands out.
    halvex::test::temp_directory directory_;
    const std::filesystem::path& dir_ = directory_.path();
};

TEST_F(SeedFileLock, AcceptsCodesOfTheSeedInTheFile)
{
    // Lower case, spaces and a final newline show that the lock normalises the file's text as oath
    // does its seed.
    const auto path = write("seed", "gezd gnbv gy3t qojq gezd gnbv gy3t qojq\n");
    const std::uint64_t now_s = 1111111111;
    const halvex::common::seed_file_lock lock("test_seed_file", path.string(), 10, fixed_clock(now_s));
    const std::uint32_t code = oath(rfc_seed, 0).get(now_s);
    EXPECT_TRUE(lock.check(code));
    // The modulo keeps the wrong code within six digits, turning 999999 + 1 into 0. Here the code
    // is 50471, so 50472 is tried.
    EXPECT_FALSE(lock.check((code + 1) % 1000000U));
}

TEST_F(SeedFileLock, RefusesEveryCodeWithoutAUsableSeed)
{
    const std::uint64_t now_s = 1111111111;
    const std::uint32_t code = oath(rfc_seed, 0).get(now_s);
    // The presented code is right for the clock, so each refusal is due to the path or the
    // content. The malformed seed, which makes oath throw, must come out as a plain false here.
    const std::string paths[] = {
        "",                                                               // nothing configured
        (dir_ / "missing").string(),                                      // absent
        write("empty", "\n").string(),                                    // empty
        write("malformed", "GEZDGNBVGY3TQOJ0GEZDGNBVGY3TQOJQ").string(),  // not Base32
        dir_.string(),                                                    // a directory
    };
    for (const auto& path : paths) {
        const halvex::common::seed_file_lock lock("test_seed_file", path, 10, fixed_clock(now_s));
        EXPECT_FALSE(lock.check(code)) << "seed file '" << path << "'";
    }
}

}  // namespace
