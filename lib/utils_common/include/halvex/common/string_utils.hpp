#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <halvex/common/export.hpp>

// Stateless text and value chores: parsing configuration texts, number and time texts, case, splitting and Base64.
// Narrow texts are UTF-8, handled byte by byte: only ASCII letters and digits are recognised. Every function may run on
// any thread.
namespace halvex::common {
/// A point of the system clock in nanosecond ticks.
using time_point_ns = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

namespace zzz_impl_string_to {
/// The value of `text` read as a `T`, or nothing. Numbers: leading white space and a sign are accepted, whatever
/// follows the number is ignored; out of range gives nothing. Numbers read the same whatever the process's
/// C locale. Defined for std::string, int, unsigned int (the int's bit pattern), unsigned short, long, long long,
/// unsigned long, unsigned long long, float, double, bool ("true"/"yes"/"on", "false"/"no"/"off", else an int,
/// non-zero meaning true) and time_point_ns (a "%Y-%m-%d" date as local midnight; nothing outside the ns range).
/// Never throws, except the unsigned char member: exception_implementation_error "No implementation for this type".
template <typename T>
std::optional<T> string_to_optional(const std::string& text);

template <>
HALVEX_EXPORT std::optional<std::string> string_to_optional<std::string>(const std::string& text);
template <>
HALVEX_EXPORT std::optional<int> string_to_optional<int>(const std::string& text);
template <>
HALVEX_EXPORT std::optional<unsigned int> string_to_optional<unsigned int>(const std::string& text);
template <>
HALVEX_EXPORT std::optional<unsigned short> string_to_optional<unsigned short>(const std::string& text);
template <>
HALVEX_EXPORT std::optional<long> string_to_optional<long>(const std::string& text);
template <>
HALVEX_EXPORT std::optional<long long> string_to_optional<long long>(const std::string& text);
template <>
HALVEX_EXPORT std::optional<unsigned long> string_to_optional<unsigned long>(const std::string& text);
template <>
HALVEX_EXPORT std::optional<unsigned long long> string_to_optional<unsigned long long>(const std::string& text);
template <>
HALVEX_EXPORT std::optional<float> string_to_optional<float>(const std::string& text);
template <>
HALVEX_EXPORT std::optional<double> string_to_optional<double>(const std::string& text);
template <>
HALVEX_EXPORT std::optional<bool> string_to_optional<bool>(const std::string& text);
template <>
HALVEX_EXPORT std::optional<time_point_ns> string_to_optional<time_point_ns>(const std::string& text);
template <>
HALVEX_EXPORT std::optional<unsigned char> string_to_optional<unsigned char>(const std::string& text);
}  // namespace zzz_impl_string_to
using zzz_impl_string_to::string_to_optional;

/// True exactly for "true", "yes" and "on" (case-sensitive, whole text).
HALVEX_EXPORT bool to_bool(const std::string& text);
/// "true" or "false"; throws exception_cast_error "Error while parsing boolean values." for any other text.
HALVEX_EXPORT bool parseBoolean(const std::string& text);
/// "true"/"false", "yes"/"no" and "on"/"off".
HALVEX_EXPORT std::string bool_to_true_false(bool value);
HALVEX_EXPORT std::string bool_to_yes_no(bool value);
HALVEX_EXPORT std::string bool_to_on_off(bool value);

/// The decimal digits of `value` widened to `width` with `fill` in front of the digits (after a minus sign,
/// which is not counted).
HALVEX_EXPORT std::string pad(int value, int width, char fill);
/// The magnitude in fixed notation with `decimals` digits, right-aligned in int_digits + decimals + 1 characters
/// filled with `fill`, "-" in front of a negative value. A point as decimal separator.
HALVEX_EXPORT std::string pad(double value, int int_digits, int decimals, char fill);
/// "2024-03-05 07:08:09.012 UTC" (milliseconds truncated; times before 1970 count down from the next second).
HALVEX_EXPORT std::string timestamp_to_string(time_point_ns time);
/// "12s", "12ms", "12µs".
HALVEX_EXPORT std::string to_unit(std::chrono::seconds duration);
HALVEX_EXPORT std::string to_unit(std::chrono::milliseconds duration);
HALVEX_EXPORT std::string to_unit(std::chrono::microseconds duration);

/// Copies with only ASCII letters changed.
HALVEX_EXPORT std::string to_lower_case(const std::string& text);
HALVEX_EXPORT std::string to_upper_case(const std::string& text);
/// Equal byte for byte once both are upper-cased (so equal length is required).
HALVEX_EXPORT bool compare_case_insensitive(const std::string& a, const std::string& b);
/// Wide forms, element by element through towlower/towupper.
HALVEX_EXPORT std::wstring to_lower_case(const std::wstring& text);
HALVEX_EXPORT std::wstring to_upper_case(const std::wstring& text);
HALVEX_EXPORT bool compare_case_insensitive(const std::wstring& a, const std::wstring& b);

/// True when the text holds a character other than ASCII letters, digits and "_./\:()".
HALVEX_EXPORT bool contains_special_chars(const std::string& text);
HALVEX_EXPORT bool contains_special_chars(const std::wstring& text);
/// Removes every character of `chars` (read up to its first zero byte; null is none) from `text`; zero bytes of
/// `text` stay.
HALVEX_EXPORT void remove_chars_inplace(std::string& text, const char* chars);
HALVEX_EXPORT std::string remove_chars(std::string text, const char* chars);
/// Whether `text` ends with `suffix` (case-sensitive; the empty suffix always matches).
HALVEX_EXPORT bool has_suffix(const std::string& text, const std::string& suffix);

/// The pieces between separators, read as std::getline does: empty pieces are kept, except after a final
/// separator; an empty text gives no pieces.
HALVEX_EXPORT std::vector<std::string> split(const std::string& text, char separator);
/// The text after the last character of `separators`, or the whole text. Plain text, not a filesystem path.
HALVEX_EXPORT std::string splitFilename(const std::string& path, const std::string& separators);
/// The text before the last character of `separators`, or "" when there is none.
HALVEX_EXPORT std::string splitDirectoryName(const std::string& path, const std::string& separators);

/// One of the 64 characters of the standard Base64 alphabet.
HALVEX_EXPORT bool is_base64(unsigned char c);
/// The bytes of the Base64 text up to its first "=" or first character outside the alphabet. Never fails.
HALVEX_EXPORT std::vector<unsigned char> base64_decode(const std::string& text);
/// The standard Base64 text of `bytes` ("=" completes the last group), in lines of 76 characters, each line ending
/// in a line feed; the empty text for no bytes.
HALVEX_EXPORT std::string base64_encode(std::string_view bytes);
}  // namespace halvex::common
