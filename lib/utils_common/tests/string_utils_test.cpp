/*
 * Exercises the text helpers: reading typed values and dates, boolean words, padding, letter case,
 * splitting and Base64. Most groups are tables whose rows hold an input and its expected result,
 * with a short name that becomes the test name. Values of different types are first turned into
 * text so that one table can hold them. Where a standard function or a simple reference algorithm
 * exists, the result is also compared with that. Two tests depend on process-wide settings, the C
 * locale and the time zone, and set these themselves.
 */
#include <halvex/common/string_utils.hpp>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

namespace {
namespace hc = halvex::common;
using hc::string_to_optional;

// Turns a parse result into text so that rows of different types compare as strings. A missing
// value becomes "none". Streams print six significant digits by default, so 2.5e3 shows as "2500"
// and 25.1 as "25.1".
template <typename T>
std::string show(const std::optional<T>& value)
{
    if (!value)
        return "none";
    std::ostringstream out;
    // A bool would otherwise stream as 1 or 0 and look like a parsed number.
    if constexpr (std::is_same_v<T, bool>)
        out << (*value ? "true" : "false");
    else
        out << *value;
    return out.str();
}

// The parse call is stored, not its result, so the conversion runs inside the test body and an
// exception there is reported against its own row.
struct ParseRow {
    const char* name;
    std::function<std::string()> parse;
    std::string expected;
};
void PrintTo(const ParseRow& row, std::ostream* out)
{
    *out << row.name;
}

// Hides the target type behind a common signature. The lambda keeps its own copy of the text
// because it is called long after this function has returned.
template <typename T>
std::function<std::string()> read_as(std::string text)
{
    return [text] { return show(string_to_optional<T>(text)); };
}

class StringToOptional : public ::testing::TestWithParam<ParseRow> {};

TEST_P(StringToOptional, ReadsLeadingValueOrNothing)
{
    EXPECT_EQ(GetParam().parse(), GetParam().expected);
}

// Parsing skips leading blanks and stops at the first character that doesn't fit: "0x10" is 0 as
// an int, but 16 as a double, which knows hexadecimal. The unsigned types differ on purpose in
// these rows: "-1" wraps to 4294967295 for unsigned int, which still refuses 3000000000 as above
// the int range, while unsigned short refuses "-1". The long rows need a 64-bit long. A bool may
// be a lower-case word or a number that fits an int.
INSTANTIATE_TEST_SUITE_P(
    Table, StringToOptional,
    ::testing::Values(
        ParseRow{"int_blank_number_garbage", read_as<int>(" 42abc"), "42"},
        ParseRow{"int_plus_sign", read_as<int>("+7"), "7"}, ParseRow{"int_no_number", read_as<int>("abc"), "none"},
        ParseRow{"int_empty", read_as<int>(""), "none"},
        ParseRow{"int_sign_without_digits", read_as<int>("- 5"), "none"},
        ParseRow{"int_above_range", read_as<int>("2147483648"), "none"},
        ParseRow{"int_lowest", read_as<int>("-2147483648"), "-2147483648"},
        ParseRow{"int_hex_is_decimal_zero", read_as<int>("0x10"), "0"},
        ParseRow{"uint_minus_one_wraps", read_as<unsigned int>("-1"), "4294967295"},
        ParseRow{"uint_beyond_int", read_as<unsigned int>("3000000000"), "none"},
        ParseRow{"ushort_highest", read_as<unsigned short>("65535"), "65535"},
        ParseRow{"ushort_above", read_as<unsigned short>("65536"), "none"},
        ParseRow{"ushort_negative", read_as<unsigned short>("-1"), "none"},
        ParseRow{"long_highest", read_as<long>("9223372036854775807"), "9223372036854775807"},
        ParseRow{"long_above", read_as<long>("9223372036854775808"), "none"},
        ParseRow{"longlong_lowest", read_as<long long>("-9223372036854775808"), "-9223372036854775808"},
        ParseRow{"ulong_highest", read_as<unsigned long>("18446744073709551615"), "18446744073709551615"},
        ParseRow{"ulong_above", read_as<unsigned long>("18446744073709551616"), "none"},
        ParseRow{"ulong_minus_one_wraps", read_as<unsigned long>("-1"), "18446744073709551615"},
        ParseRow{"ulonglong_garbage_after", read_as<unsigned long long>(" 12x"), "12"},
        ParseRow{"double_overflow", read_as<double>("1e999"), "none"},
        ParseRow{"double_underflow", read_as<double>("1e-400"), "none"},
        ParseRow{"double_exponent_garbage", read_as<double>("2.5e3x"), "2500"},
        ParseRow{"double_hexadecimal", read_as<double>("0x10"), "16"},
        ParseRow{"double_no_number", read_as<double>("abc"), "none"},
        ParseRow{"float_overflow", read_as<float>("1e39"), "none"},
        ParseRow{"float_half", read_as<float>(" 0.5"), "0.5"}, ParseRow{"bool_on", read_as<bool>("on"), "true"},
        ParseRow{"bool_off", read_as<bool>("off"), "false"}, ParseRow{"bool_yes", read_as<bool>("yes"), "true"},
        ParseRow{"bool_no", read_as<bool>("no"), "false"}, ParseRow{"bool_two", read_as<bool>("2"), "true"},
        ParseRow{"bool_zero", read_as<bool>("0"), "false"},
        ParseRow{"bool_capital_word", read_as<bool>("True"), "none"},
        ParseRow{"bool_int_out_of_range", read_as<bool>("99999999999"), "none"},
        ParseRow{"string_empty_is_a_value", read_as<std::string>(""), ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(StringToOptional, UnsignedCharHasNoImplementation)
{
    // The catch names the exact exception type, so a different exception leaves the test body and
    // fails it. FAIL covers the case where nothing is thrown.
    try {
        string_to_optional<unsigned char>("1");
        FAIL() << "no exception";
    } catch (const hc::exception_implementation_error& error) {
        EXPECT_EQ(halvex::get_msgid(error.message()), "No implementation for this type");
        EXPECT_EQ(error.code(), 1u);
    }
}

// Applications often switch the C locale (a GUI toolkit does at start); settings files still write points.
TEST(StringToOptional, FloatingTextsIgnoreTheProcessLocale)
{
    // setlocale returns null and changes nothing when a locale isn't installed. Systems spell the
    // encoding suffix differently, so both forms are tried before the test is skipped.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr && std::setlocale(LC_ALL, "de_DE.utf8") == nullptr)
        GTEST_SKIP() << "no locale with a decimal comma installed";
    // The stream in show takes its format from the C++ global locale, which setlocale leaves
    // alone, so the expected texts keep their point.
    EXPECT_EQ(show(string_to_optional<double>("25.1")), "25.1");
    EXPECT_EQ(show(string_to_optional<float>("0.5")), "0.5");
}

// Dates are read as local midnight; this process runs in UTC so the expected counts are plain arithmetic.
class DateTexts : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The 1 overwrites a zone already set in the environment. tzset makes the C library take
        // up the new value at once, since not every conversion function is required to reread TZ.
        setenv("TZ", "UTC", 1);
        tzset();
    }
    // Reduces the nanosecond time point to whole seconds, which are easy to work out by hand, and
    // passes a refused text on as nullopt.
    static std::optional<long long> seconds(const std::string& text)
    {
        const auto time = string_to_optional<hc::time_point_ns>(text);
        if (!time)
            return std::nullopt;
        return std::chrono::duration_cast<std::chrono::seconds>(time->time_since_epoch()).count();
    }
};

TEST_F(DateTexts, ReadsDateAtLocalMidnight)
{
    // 5 March 2024 is 19787 days after 1 January 1970, and 19787 * 86400 = 1709596800.
    EXPECT_EQ(seconds("2024-03-05"), 1709596800LL);
    EXPECT_EQ(seconds("2024-03-05T10:11:12"), 1709596800LL);  // what follows the date is ignored
    EXPECT_EQ(seconds("1970-01-01"), 0LL);
}

TEST_F(DateTexts, NormalisesImpossibleDays)
{
    // 2024 is a leap year, so February has 29 days and the 30th lies one day past its end, on 1
    // March.
    EXPECT_EQ(seconds("2024-02-30"), seconds("2024-03-01"));
}

TEST_F(DateTexts, RefusesTextsWithoutDateOrOutsideTheTickRange)
{
    EXPECT_EQ(seconds("x2024-03-05"), std::nullopt);
    EXPECT_EQ(seconds(""), std::nullopt);
    // A month of 13 is refused rather than carried into the next year, unlike the surplus day
    // above.
    EXPECT_EQ(seconds("2024-13-01"), std::nullopt);
    EXPECT_EQ(seconds("3000-01-01"), std::nullopt);  // beyond 2262 nanosecond ticks overflow
}

TEST_F(DateTexts, TimestampTextRoundTrip)
{
    EXPECT_EQ(hc::timestamp_to_string(*string_to_optional<hc::time_point_ns>("2024-03-05")),
              "2024-03-05 00:00:00.000 UTC");
    // The seconds part is 25689 past midnight, which is 07:08:09. The remaining 12999999 ns are
    // cut to 12 ms, not rounded to 13.
    EXPECT_EQ(hc::timestamp_to_string(hc::time_point_ns{std::chrono::nanoseconds{1709622489012999999LL}}),
              "2024-03-05 07:08:09.012 UTC");
    // Before 1970 the cut must go towards the past. Rounding towards zero would turn -1 ns into
    // 1970-01-01 00:00:00.000.
    EXPECT_EQ(hc::timestamp_to_string(hc::time_point_ns{std::chrono::nanoseconds{-1}}), "1969-12-31 23:59:59.999 UTC");
}

// to_bool answers false for a word it doesn't know and accepts no numbers, so "1" is false here
// although string_to_optional<bool> reads numbers. parseBoolean knows just "true" and "false" and
// throws on the other words tried below.
TEST(BooleanTexts, VocabulariesAreExactAndCaseSensitive)
{
    EXPECT_TRUE(hc::to_bool("true"));
    EXPECT_TRUE(hc::to_bool("yes"));
    EXPECT_TRUE(hc::to_bool("on"));
    EXPECT_FALSE(hc::to_bool("True"));
    EXPECT_FALSE(hc::to_bool("1"));
    EXPECT_FALSE(hc::to_bool(" on"));
    EXPECT_TRUE(hc::parseBoolean("true"));
    EXPECT_FALSE(hc::parseBoolean("false"));
    // The three results are "true", "no" and "on", joined so that one comparison covers them.
    EXPECT_EQ(hc::bool_to_true_false(true) + hc::bool_to_yes_no(false) + hc::bool_to_on_off(true), "truenoon");
}

TEST(BooleanTexts, ParseBooleanRefusesOtherWords)
{
    for (const char* text : {"True", "yes", "", "1"}) {
        try {
            hc::parseBoolean(text);
            // ADD_FAILURE records the failure and lets the loop go on, so the remaining words are
            // still tried.
            ADD_FAILURE() << "no exception for '" << text << "'";
        } catch (const hc::exception_cast_error& error) {
            EXPECT_EQ(halvex::get_msgid(error.message()), "Error while parsing boolean values.");
            EXPECT_EQ(error.code(), 1u);
        }
    }
}

// Unlike ParseRow, this holds a finished result: the helper has already run when the table is
// built.
struct PadRow {
    const char* name;
    std::string actual;
    std::string expected;
};
void PrintTo(const PadRow& row, std::ostream* out)
{
    *out << row.name;
}
class NumberTexts : public ::testing::TestWithParam<PadRow> {};
TEST_P(NumberTexts, Pads)
{
    EXPECT_EQ(GetParam().actual, GetParam().expected);
}
// The width counts digits and leaves out the sign, so -5 at width 3 becomes "-005" and a wider
// number is never cut. INT_MIN has 10 digits and gets one zero at width 11; its magnitude doesn't
// fit an int, so negating it as an int would overflow. For doubles the first number is the width
// before the point and the second the decimals. The bytes C2 B5 are the UTF-8 micro sign.
INSTANTIATE_TEST_SUITE_P(
    Table, NumberTexts,
    ::testing::Values(PadRow{"int_zeros", hc::pad(7, 3, '0'), "007"},
                      PadRow{"int_negative_after_sign", hc::pad(-5, 3, '0'), "-005"},
                      PadRow{"int_zero_blanks", hc::pad(0, 3, ' '), "  0"},
                      PadRow{"int_wider_than_width", hc::pad(12345, 3, '0'), "12345"},
                      PadRow{"int_lowest", hc::pad(INT_MIN, 11, '0'), "-02147483648"},
                      PadRow{"double_zeros", hc::pad(3.14159, 3, 2, '0'), "003.14"},
                      PadRow{"double_negative_blank", hc::pad(-2.5, 2, 1, ' '), "- 2.5"},
                      PadRow{"unit_seconds", hc::to_unit(std::chrono::seconds{12}), "12s"},
                      PadRow{"unit_milliseconds", hc::to_unit(std::chrono::milliseconds{-3}), "-3ms"},
                      PadRow{"unit_microseconds", hc::to_unit(std::chrono::microseconds{5}), "5\xC2\xB5s"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CaseTexts, OnlyAsciiLettersChange)
{
    // The literal is split because B and C are hexadecimal digits and would otherwise be read as
    // part of the \x84 escape.
    EXPECT_EQ(hc::to_lower_case("\xC3\x84"
                                "BC-x"),
              "\xC3\x84"
              "bc-x");  // the bytes of Ä stay
    EXPECT_EQ(hc::to_upper_case("qv3s\xC3\xA4"), "QV3S\xC3\xA4");
    EXPECT_TRUE(hc::compare_case_insensitive(std::string("Settings"), std::string("SETTINGS")));
    EXPECT_FALSE(hc::compare_case_insensitive(std::string("abc"), std::string("abcd")));
    EXPECT_TRUE(hc::compare_case_insensitive(std::wstring(L".Qv3"), std::wstring(L".QV3")));
    EXPECT_EQ(hc::to_lower_case(std::wstring(L"ABC")), L"abc");
}

struct CharsRow {
    const char* name;
    std::string text;
    bool special;
};
void PrintTo(const CharsRow& row, std::ostream* out)
{
    *out << row.name;
}
class SpecialChars : public ::testing::TestWithParam<CharsRow> {};
TEST_P(SpecialChars, NarrowAndWideAgree)
{
    EXPECT_EQ(hc::contains_special_chars(GetParam().text), GetParam().special);
    std::wstring wide;
    // Goes through unsigned char because plain char may be signed: the byte C3 would then widen to
    // a negative value instead of 0xC3. Each byte becomes one wide character, with no UTF-8
    // decoding.
    for (const char c : GetParam().text)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    EXPECT_EQ(hc::contains_special_chars(wide), GetParam().special);
}
// Blanks, hyphens and non-ASCII bytes count as special. The characters of an ordinary path, such
// as backslash, slash, colon, dot, underscore and parentheses, do not.
INSTANTIATE_TEST_SUITE_P(Table, SpecialChars,
                         ::testing::Values(CharsRow{"blank", "a b", true}, CharsRow{"hyphen", "a-b", true},
                                           CharsRow{"non_ascii", "caf\xC3\xA9", true},
                                           CharsRow{"windows_path", "C:\\data\\run_1.qv3", false},
                                           CharsRow{"brackets_slash_colon", "(x)/y:z0", false},
                                           CharsRow{"empty", "", false}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(TextChores, RemoveCharsKeepsOrderAndZeroBytes)
{
    EXPECT_EQ(hc::remove_chars("a-b_c-", "-_"), "abc");
    // The explicit length is needed, since the constructor would otherwise stop at the zero byte
    // and keep just "a".
    std::string with_zero("a\0b", 3);
    hc::remove_chars_inplace(with_zero, "b");
    EXPECT_EQ(with_zero, std::string("a\0", 2));
    EXPECT_EQ(hc::remove_chars("abc", nullptr), "abc");
    EXPECT_EQ(hc::remove_chars("abc", ""), "abc");
}

TEST(TextChores, HasSuffix)
{
    EXPECT_TRUE(hc::has_suffix("core.settings", ".settings"));
    EXPECT_TRUE(hc::has_suffix("abc", ""));
    EXPECT_FALSE(hc::has_suffix("core.Settings", ".settings"));
    // The suffix is longer than the text, so a comparison that started at size minus suffix length
    // would wrap around.
    EXPECT_FALSE(hc::has_suffix("gs", "settings"));
}

// Reference for split, built on std::getline. A separator at the very end closes the last piece
// but doesn't open an empty one, so "a,b," gives two pieces and "," gives a single empty piece.
std::vector<std::string> getline_pieces(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::istringstream in(text);
    for (std::string piece; std::getline(in, piece, separator);)
        pieces.push_back(piece);
    return pieces;
}

struct SplitRow {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
};
void PrintTo(const SplitRow& row, std::ostream* out)
{
    *out << row.name;
}
class Split : public ::testing::TestWithParam<SplitRow> {};
// The written pieces fix the result by hand, and the second comparison ties it to getline, so a
// wrong row and a wrong split can't agree unnoticed.
TEST_P(Split, ReadsLikeGetline)
{
    EXPECT_EQ(hc::split(GetParam().text, ','), GetParam().expected);
    EXPECT_EQ(hc::split(GetParam().text, ','), getline_pieces(GetParam().text, ','));
}
INSTANTIATE_TEST_SUITE_P(Table, Split,
                         ::testing::Values(SplitRow{"empty_piece_kept", "a,b,,c", {"a", "b", "", "c"}},
                                           SplitRow{"final_separator", "a,b,", {"a", "b"}},
                                           SplitRow{"empty_text", "", {}},
                                           SplitRow{"leading_separator", ",a", {"", "a"}},
                                           SplitRow{"separator_only", ",", {""}},
                                           SplitRow{"no_separator", "abc", {"abc"}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(TextChores, SplitFileAndDirectoryNames)
{
    // The second argument is a set of separators, and the cut falls at the last occurrence of any
    // of them, here the backslash. The slash before it stays in the directory name.
    EXPECT_EQ(hc::splitFilename("dir/sub\\file.txt", "/\\"), "file.txt");
    EXPECT_EQ(hc::splitDirectoryName("dir/sub\\file.txt", "/\\"), "dir/sub");
    EXPECT_EQ(hc::splitFilename("file", "/"), "file");
    EXPECT_EQ(hc::splitDirectoryName("file", "/"), "");
    EXPECT_EQ(hc::splitFilename("dir/", "/"), "");
}

// Serves two suites in opposite directions: decoding goes from text to bytes, encoding from bytes
// to text.
struct Base64Row {
    const char* name;
    std::string text;
    std::string bytes;
};
void PrintTo(const Base64Row& row, std::ostream* out)
{
    *out << row.name;
}
class Base64Decode : public ::testing::TestWithParam<Base64Row> {};
TEST_P(Base64Decode, StopsAtPaddingOrForeignCharacter)
{
    const auto decoded = hc::base64_decode(GetParam().text);
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), GetParam().bytes);
}
// Each character carries 6 bits. "TW" holds 12, enough for the byte "M" with 4 bits dropped, while
// "T" alone can't fill a byte. A blank or line break ends decoding, but the bytes read before it
// are kept.
INSTANTIATE_TEST_SUITE_P(Table, Base64Decode,
                         ::testing::Values(Base64Row{"full_group", "TWFu", "Man"}, Base64Row{"padded", "TWE=", "Ma"},
                                           Base64Row{"two_characters", "TW", "M"}, Base64Row{"one_character", "T", ""},
                                           Base64Row{"blank_stops", "TW Fu", "M"},
                                           Base64Row{"line_break_stops", "TWFu\nTWFu", "Man"},
                                           Base64Row{"longer", "aGVsbG8gd29ybGQ=", "hello world"}),
                         [](const auto& row) { return std::string(row.param.name); });

// A plain reference encoder, so every byte value and both partial groups are checked.
std::string encode(const std::vector<unsigned char>& bytes)
{
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    // Takes three bytes at a time and treats missing ones as 0. For "Man" (77, 97, 110) the
    // indices are 19, 22, 5 and 46, which gives "TWFu". A final group of two bytes ends in one
    // '=', a group of one byte in two.
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const unsigned b0 = bytes[i];
        const unsigned b1 = i + 1 < bytes.size() ? bytes[i + 1] : 0;
        const unsigned b2 = i + 2 < bytes.size() ? bytes[i + 2] : 0;
        text += alphabet[b0 >> 2];
        text += alphabet[((b0 & 3) << 4) | (b1 >> 4)];
        text += i + 1 < bytes.size() ? alphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        text += i + 2 < bytes.size() ? alphabet[b2 & 63] : '=';
    }
    return text;
}

TEST(Base64Decode, RoundTripsEveryByteValue)
{
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 256; ++i)
        bytes.push_back(static_cast<unsigned char>(i));
    // The lengths 256, 255 and 254 leave remainders 1, 0 and 2 when divided by 3, so both padded
    // endings and the unpadded one occur.
    for (std::size_t length : {bytes.size(), bytes.size() - 1, bytes.size() - 2}) {
        const std::vector<unsigned char> part(bytes.begin(), bytes.begin() + static_cast<long>(length));
        EXPECT_EQ(hc::base64_decode(encode(part)), part) << length;
    }
    // Counts accepted characters over all byte values, so accepting one beyond the 64 of the
    // alphabet, such as '=', would show as 65.
    int alphabet_size = 0;
    for (int c = 0; c < 256; ++c)
        alphabet_size += hc::is_base64(static_cast<unsigned char>(c)) ? 1 : 0;
    EXPECT_EQ(alphabet_size, 64);
}

class Base64Encode : public ::testing::TestWithParam<Base64Row> {};
// The encoder ends its last line with a line feed even when the line is short, so the expected
// texts carry one after the RFC's own output.
TEST_P(Base64Encode, Rfc4648Vectors)
{
    EXPECT_EQ(hc::base64_encode(GetParam().bytes), GetParam().text);
}
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Encode,
                         ::testing::Values(Base64Row{"empty", "", ""}, Base64Row{"f", "Zg==\n", "f"},
                                           Base64Row{"fo", "Zm8=\n", "fo"}, Base64Row{"foo", "Zm9v\n", "foo"},
                                           Base64Row{"foob", "Zm9vYg==\n", "foob"},
                                           Base64Row{"fooba", "Zm9vYmE=\n", "fooba"},
                                           Base64Row{"foobar", "Zm9vYmFy\n", "foobar"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Base64Encode, LinesOf76CharactersDecodeBackToEveryByte)
{
    // 57 bytes are 19 groups of 3 and become 76 characters, and the closing line feed makes 77.
    EXPECT_EQ(hc::base64_encode(std::string(57, 'a')).size(), 77u);  // 57 bytes fill exactly one line
    std::string bytes;
    // Stepping by 7 modulo 256 reaches every byte value, as 7 and 256 share no factor. The 769
    // bytes leave one over after the groups of three, so the text ends with padding.
    for (int i = 0; i < 256 * 3 + 1; ++i)
        bytes += static_cast<char>(i * 7 % 256);
    const std::string text = hc::base64_encode(bytes);
    ASSERT_EQ(text.back(), '\n');
    const auto lines = hc::split(text, '\n');
    // split yields no empty piece after the final line feed, so the last element is the final text
    // line. It may be short and is left out of this loop.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_EQ(lines[i].size(), 76u) << i;
    // 769 bytes need 257 groups or 1028 characters: 13 full lines of 76, then 40.
    EXPECT_EQ(lines.back().size(), (bytes.size() + 2) / 3 * 4 % 76);
    // The decoder stops at a line break, so the line feeds must go first or just the first line
    // would come back.
    const auto decoded = hc::base64_decode(hc::remove_chars(text, "\n"));
    EXPECT_EQ(std::string(decoded.begin(), decoded.end()), bytes);
}
}  // namespace
