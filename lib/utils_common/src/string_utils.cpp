/*
 * Converts text to and from numbers, booleans, dates and base64, and offers helpers for case,
 * padding, splitting and paths. The string_to_optional specialisations for numbers share a few
 * readers that report unreadable or out-of-range text as nullopt, so range rules belong in those
 * readers or in the specialisation that narrows the value. Case handling of byte strings covers
 * ASCII only, while the wide overloads follow the C locale of the process. The only lasting state
 * is the locale handle cached by classic_c_locale.
 */
#include <halvex/common/string_utils.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <cwctype>
#include <iomanip>
#include <limits>
#include <locale>
#include <sstream>
#include <string_view>
#include <type_traits>

#include <locale.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common {
namespace {
// Settings files write numbers with a point whatever locale the application set, so floating texts are read in
// the classic locale. Made once, never freed: it is needed until the process ends.
locale_t classic_c_locale()
{
    // newlocale returns null on failure; read_floating then falls back to the functions that use
    // the current locale.
    static const locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
    return locale;
}

// Reads a leading decimal number: strtoll skips white space in front and stops at the first
// character that does not fit, so "12abc" gives 12. Text without digits leaves end at begin and
// gives nullopt.
std::optional<long long> read_long_long(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would make
    // a good number look out of range.
    errno = 0;
    const long long value = std::strtoll(begin, &end, 10);
    if (end == begin || errno == ERANGE)
        return std::nullopt;
    return value;
}

std::optional<unsigned long long> read_unsigned_long_long(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 10);  // "-1" wraps to the largest value
    if (end == begin || errno == ERANGE)
        return std::nullopt;
    return value;
}

// Parses in 64 bits and then checks the range, so "2147483648" is refused instead of wrapping to a
// negative int.
std::optional<int> read_int(const std::string& text)
{
    const auto value = read_long_long(text);
    if (!value || *value < INT_MIN || *value > INT_MAX)
        return std::nullopt;
    return static_cast<int>(*value);
}

// Uses the function of the exact type, so the range check is that of Float: "1e39" is refused as a
// float but read as a double. As with the integer readers, text after the number is ignored.
template <typename Float>
std::optional<Float> read_floating(const std::string& text)
{
    const char* begin = text.c_str();
    char* end = nullptr;
    const locale_t locale = classic_c_locale();
    errno = 0;
    Float value{};
    if constexpr (std::is_same_v<Float, float>)
        value = locale ? strtof_l(begin, &end, locale) : std::strtof(begin, &end);
    else
        value = locale ? strtod_l(begin, &end, locale) : std::strtod(begin, &end);
    if (end == begin || errno == ERANGE)  // ERANGE: overflow or underflow of the type
        return std::nullopt;
    return value;
}

char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

char ascii_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_allowed_char(wchar_t c)
{
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') || c == L'_' || c == L'.' ||
           c == L'/' || c == L'\\' || c == L':' || c == L'(' || c == L')';
}

constexpr std::string_view base64_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

namespace zzz_impl_string_to {
template <>
std::optional<std::string> string_to_optional<std::string>(const std::string& text)
{
    return text;
}

template <>
std::optional<int> string_to_optional<int>(const std::string& text)
{
    return read_int(text);
}

template <>
std::optional<unsigned int> string_to_optional<unsigned int>(const std::string& text)
{
    const auto value = read_int(text);
    if (!value)
        return std::nullopt;
    return static_cast<unsigned int>(*value);  // the 32-bit pattern: -1 reads as 4294967295
}

// Going through int lets "-1" and "70000" be seen as out of range and refused before the cast.
template <>
std::optional<unsigned short> string_to_optional<unsigned short>(const std::string& text)
{
    const auto value = read_int(text);
    if (!value || *value < 0 || *value > USHRT_MAX)
        return std::nullopt;
    return static_cast<unsigned short>(*value);
}

template <>
std::optional<long> string_to_optional<long>(const std::string& text)
{
    // Stops the build on platforms where long is narrower, since the cast below would then cut off
    // high bits.
    static_assert(sizeof(long) == sizeof(long long));
    const auto value = read_long_long(text);
    if (!value)
        return std::nullopt;
    return static_cast<long>(*value);
}

template <>
std::optional<long long> string_to_optional<long long>(const std::string& text)
{
    return read_long_long(text);
}

template <>
std::optional<unsigned long> string_to_optional<unsigned long>(const std::string& text)
{
    static_assert(sizeof(unsigned long) == sizeof(unsigned long long));
    const auto value = read_unsigned_long_long(text);
    if (!value)
        return std::nullopt;
    return static_cast<unsigned long>(*value);
}

template <>
std::optional<unsigned long long> string_to_optional<unsigned long long>(const std::string& text)
{
    return read_unsigned_long_long(text);
}

template <>
std::optional<float> string_to_optional<float>(const std::string& text)
{
    return read_floating<float>(text);
}

template <>
std::optional<double> string_to_optional<double>(const std::string& text)
{
    return read_floating<double>(text);
}

template <>
std::optional<bool> string_to_optional<bool>(const std::string& text)
{
    // The words are case-sensitive: "True" matches none of them, fails as a number too and gives
    // nullopt. Numbers count as true unless zero, so "2" is true.
    if (text == "true" || text == "yes" || text == "on")
        return true;
    if (text == "false" || text == "no" || text == "off")
        return false;
    const auto value = read_int(text);
    if (!value)
        return std::nullopt;
    return *value != 0;
}

template <>
std::optional<time_point_ns> string_to_optional<time_point_ns>(const std::string& text)
{
    // Zeroed first because strptime sets just the fields its format names; the hour, minute and
    // second must be 0 for mktime to give midnight.
    std::tm broken_down{};
    if (strptime(text.c_str(), "%Y-%m-%d", &broken_down) == nullptr)
        return std::nullopt;
    broken_down.tm_isdst = 0;
    const std::time_t seconds = std::mktime(&broken_down);  // local midnight; normalises 2024-02-30 to March 1
    if (seconds == static_cast<std::time_t>(-1))
        return std::nullopt;
    // Nanosecond ticks reach only about 292 years either side of 1970; further dates would overflow.
    constexpr std::int64_t ns_per_second = 1'000'000'000;
    // Divides the limits instead of multiplying seconds, so the check itself cannot overflow. The
    // upper bound is 9223372036 seconds.
    if (seconds > std::numeric_limits<std::int64_t>::max() / ns_per_second ||
        seconds < std::numeric_limits<std::int64_t>::min() / ns_per_second)
        return std::nullopt;
    return time_point_ns{std::chrono::nanoseconds{static_cast<std::int64_t>(seconds) * ns_per_second}};
}

// Throws whatever the text is, whereas the other specialisations answer unreadable text with
// nullopt.
template <>
std::optional<unsigned char> string_to_optional<unsigned char>(const std::string&)
{
    throw exception_implementation_error(translate("No implementation for this type"), 1);
}
}  // namespace zzz_impl_string_to

// Anything but these three words is false, with no sign of an error. "1" is false here, although
// string_to_optional<bool> reads it as true.
bool to_bool(const std::string& text)
{
    return text == "true" || text == "yes" || text == "on";
}

// The strict reader: it takes just "true" and "false" and throws on other text, "yes" and "1"
// included.
bool parseBoolean(const std::string& text)
{
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    throw exception_cast_error(translate("Error while parsing boolean values."), 1);
}

std::string bool_to_true_false(bool value)
{
    return value ? "true" : "false";
}

std::string bool_to_yes_no(bool value)
{
    return value ? "yes" : "no";
}

std::string bool_to_on_off(bool value)
{
    return value ? "on" : "off";
}

// width counts digits, not the sign, which goes in front of the fill: pad(-5, 3, '0') gives
// "-005". A number longer than width is kept whole.
std::string pad(int value, int width, char fill)
{
    const long long wide = value;  // the magnitude of INT_MIN does not fit an int
    std::string digits = std::to_string(wide < 0 ? -wide : wide);
    // Compared as signed values, so a negative width means no padding instead of a huge unsigned
    // one.
    if (static_cast<long long>(digits.size()) < width)
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), fill);
    return wide < 0 ? "-" + digits : digits;
}

// The field width is the integer digits, the decimals and one place for the point. The sign is
// added after padding: pad(-3.14159, 3, 2, '0') formats 3.14 in six places as "003.14" and returns
// "-003.14".
std::string pad(double value, int int_digits, int decimals, char fill)
{
    std::ostringstream out;
    // Without this the stream would take the global C++ locale, which may use a decimal comma or
    // group digits.
    out.imbue(std::locale::classic());
    out << std::fixed << std::setprecision(decimals) << std::setfill(fill) << std::setw(int_digits + decimals + 1)
        << std::fabs(value);
    return value < 0 ? "-" + out.str() : out.str();
}

// Formats as UTC with the milliseconds cut, not rounded. Returns an empty string if the date
// cannot be broken down or formatted.
std::string timestamp_to_string(time_point_ns time)
{
    constexpr std::int64_t ns_per_second = 1'000'000'000;
    const std::int64_t ticks = time.time_since_epoch().count();
    // Floor division, so a time before 1970 shows the second it lies in and the milliseconds into it.
    std::int64_t seconds = ticks / ns_per_second;
    std::int64_t rest = ticks % ns_per_second;
    // Division truncates toward zero, so one nanosecond before 1970 gives second 0 and rest -1.
    // The step back makes that second -1 and rest 999999999, shown as 23:59:59.999 on 1969-12-31.
    if (rest < 0) {
        --seconds;
        rest += ns_per_second;
    }
    const std::time_t whole = static_cast<std::time_t>(seconds);
    std::tm utc{};
    char date[64] = {};
    if (gmtime_r(&whole, &utc) == nullptr || std::strftime(date, sizeof date, "%F %T", &utc) == 0)
        return {};
    return std::string(date) + "." + pad(static_cast<int>(rest / 1'000'000), 3, '0') + " UTC";
}

std::string to_unit(std::chrono::seconds duration)
{
    return std::to_string(duration.count()) + "s";
}

std::string to_unit(std::chrono::milliseconds duration)
{
    return std::to_string(duration.count()) + "ms";
}

std::string to_unit(std::chrono::microseconds duration)
{
    return std::to_string(duration.count()) + "\xC2\xB5s";  // U+00B5 MICRO SIGN in UTF-8
}

std::string to_lower_case(const std::string& text)
{
    std::string result = text;
    std::transform(result.begin(), result.end(), result.begin(), ascii_lower);
    return result;
}

std::string to_upper_case(const std::string& text)
{
    std::string result = text;
    std::transform(result.begin(), result.end(), result.begin(), ascii_upper);
    return result;
}

// Bytes outside ASCII must match exactly, as ascii_upper leaves them unchanged.
bool compare_case_insensitive(const std::string& a, const std::string& b)
{
    return to_upper_case(a) == to_upper_case(b);
}

std::wstring to_lower_case(const std::wstring& text)
{
    std::wstring result = text;
    for (auto& c : result)
        c = static_cast<wchar_t>(std::towlower(static_cast<std::wint_t>(c)));
    return result;
}

std::wstring to_upper_case(const std::wstring& text)
{
    std::wstring result = text;
    for (auto& c : result)
        c = static_cast<wchar_t>(std::towupper(static_cast<std::wint_t>(c)));
    return result;
}

bool compare_case_insensitive(const std::wstring& a, const std::wstring& b)
{
    return to_upper_case(a) == to_upper_case(b);
}

// True if is_allowed_char refuses at least one character, such as a space or a hyphen; empty text
// gives false. Bytes of a non-ASCII UTF-8 character are refused as well.
bool contains_special_chars(const std::string& text)
{
    return std::any_of(text.begin(), text.end(),
                       [](char c) { return !is_allowed_char(static_cast<wchar_t>(static_cast<unsigned char>(c))); });
}

bool contains_special_chars(const std::wstring& text)
{
    return std::any_of(text.begin(), text.end(), [](wchar_t c) { return !is_allowed_char(c); });
}

void remove_chars_inplace(std::string& text, const char* chars)
{
    if (chars == nullptr)
        return;
    const std::string_view set(chars);  // up to the first zero byte, so a zero byte of text is never removed
    // remove_if moves the kept characters to the front in their order and returns the new end;
    // erase then cuts off the leftover tail.
    text.erase(std::remove_if(text.begin(), text.end(), [&](char c) { return set.find(c) != set.npos; }), text.end());
}

std::string remove_chars(std::string text, const char* chars)
{
    remove_chars_inplace(text, chars);
    return text;
}

// The size test must come first: with a longer suffix the subtraction would wrap around. An empty
// suffix matches any text.
bool has_suffix(const std::string& text, const std::string& suffix)
{
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Keeps empty pieces at the start and between separators but adds none after a trailing one:
// "a,,b," gives "a", "" and "b". Empty text gives no pieces.
std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t found = text.find(separator, start);
        if (found == std::string::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, found - start));
        start = found + 1;
    }
    return pieces;
}

// separators is a set of single characters, not one string; the last occurrence of any of them
// splits the path. "a/b.txt" with "/" gives "b.txt", and a path ending in a separator gives an
// empty name.
std::string splitFilename(const std::string& path, const std::string& separators)
{
    const std::size_t found = path.find_last_of(separators);
    return found == std::string::npos ? path : path.substr(found + 1);
}

// Counterpart of splitFilename; the separator itself is in neither part. "a/b/c" gives "a/b",
// while "/a" gives an empty string, the same as a path without a separator.
std::string splitDirectoryName(const std::string& path, const std::string& separators)
{
    const std::size_t found = path.find_last_of(separators);
    return found == std::string::npos ? std::string{} : path.substr(0, found);
}

bool is_base64(unsigned char c)
{
    return c != '\0' && base64_alphabet.find(static_cast<char>(c)) != std::string_view::npos;
}

// Collects four 6-bit values at a time and turns them into three bytes. "TWFu" gives 19, 22, 5, 46
// and so 77, 97, 110, which is "Man". Decoding ends without an error at the first '=' or other
// character outside the alphabet, a line feed included, and returns the bytes read so far.
std::vector<unsigned char> base64_decode(const std::string& text)
{
    std::vector<unsigned char> bytes;
    // The extra 2 covers an unfinished last group, which adds at most two bytes.
    bytes.reserve(text.size() / 4 * 3 + 2);
    unsigned sextets[4] = {};
    int count = 0;
    for (const char c : text) {
        if (c == '=' || !is_base64(static_cast<unsigned char>(c)))
            break;
        sextets[count++] = static_cast<unsigned>(base64_alphabet.find(c));
        if (count == 4) {
            bytes.push_back(static_cast<unsigned char>((sextets[0] << 2) | (sextets[1] >> 4)));
            bytes.push_back(static_cast<unsigned char>(((sextets[1] & 0xF) << 4) | (sextets[2] >> 2)));
            bytes.push_back(static_cast<unsigned char>(((sextets[2] & 0x3) << 6) | sextets[3]));
            count = 0;
        }
    }
    // Two left-over values carry one whole byte and three carry two: "TWE=" ends with 19, 22, 4
    // and gives "Ma". A single one holds just 6 bits and is dropped.
    if (count >= 2)
        bytes.push_back(static_cast<unsigned char>((sextets[0] << 2) | (sextets[1] >> 4)));
    if (count == 3)
        bytes.push_back(static_cast<unsigned char>(((sextets[1] & 0xF) << 4) | (sextets[2] >> 2)));
    return bytes;
}

// Encodes three bytes as four characters, padding the last group with '='. The single byte "M"
// (77) gives indexes 19 and 16, so "TQ==" and a line feed. Empty input gives empty text without a
// line feed.
std::string base64_encode(std::string_view bytes)
{
    constexpr std::size_t line_length = 76;  // the MIME line length; decoders strip the line feeds
    std::string text;
    const std::size_t characters = (bytes.size() + 2) / 3 * 4;
    // Room for the characters, one line feed per full line and a last one: 58 bytes need 80 + 1 +
    // 1 = 82.
    text.reserve(characters + characters / line_length + 1);
    std::size_t column = 0;
    const auto put = [&](char c) {
        text += c;
        if (++column == line_length) {
            text += '\n';
            column = 0;
        }
    };
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // The cast to unsigned char keeps bytes from 0x80 up positive; sign extension would put
        // the index outside the alphabet.
        const unsigned b0 = static_cast<unsigned char>(bytes[i]);
        // Missing bytes count as zero, so the last character that carries data has zero bits at
        // its low end.
        const unsigned b1 = left > 1 ? static_cast<unsigned char>(bytes[i + 1]) : 0u;
        const unsigned b2 = left > 2 ? static_cast<unsigned char>(bytes[i + 2]) : 0u;
        put(base64_alphabet[b0 >> 2]);
        put(base64_alphabet[((b0 & 0x3) << 4) | (b1 >> 4)]);
        put(left > 1 ? base64_alphabet[((b1 & 0xF) << 2) | (b2 >> 6)] : '=');
        put(left > 2 ? base64_alphabet[b2 & 0x3F] : '=');
    }
    // put has already ended a line that is exactly full, so 57 bytes, or 76 characters, get one
    // line feed and not two.
    if (column != 0)
        text += '\n';
    return text;
}
}  // namespace halvex::common
