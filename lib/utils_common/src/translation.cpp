#include <halvex/common/translation.hpp>

#include <filesystem>
#include <stdexcept>

#include <boost/locale/generator.hpp>
#include <boost/locale/info.hpp>

#include <halvex/tools/process_location.hpp>

namespace halvex {
namespace {
constexpr char32_t replacement_character = 0xFFFD;
constexpr char32_t max_code_point = 0x10FFFF;

bool is_surrogate(char32_t c)
{
    return c >= 0xD800 && c <= 0xDFFF;
}

// How malformed input is treated: strict conversions raise std::range_error and drop an incomplete
// sequence at the very end; replacing conversions put U+FFFD in place of both.
enum class on_error {
    raise,
    replace
};

[[noreturn]] void raise_range_error(const char* what)
{
    throw std::range_error(what);
}

constexpr const char* bad_utf8 = "text is not valid UTF-8";
constexpr const char* bad_wide = "wide text holds an element that is no Unicode code point";

// Calls emit(code_point) for each code point of UTF-8 text. Rejects overlong forms, surrogates and
// values above U+10FFFF.
template <typename Emit>
void decode_utf8(const std::string& text, on_error mode, Emit emit)
{
    const auto size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead < 0x80) {
            emit(static_cast<char32_t>(lead));
            ++i;
            continue;
        }
        // Well-formed sequences only (no overlong form, surrogate or value above U+10FFFF): the lead
        // byte fixes the length and the range of the second byte.
        std::size_t length = 0;
        unsigned char second_min = 0x80;
        unsigned char second_max = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            if (lead == 0xE0)
                second_min = 0xA0;
            if (lead == 0xED)
                second_max = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            if (lead == 0xF0)
                second_min = 0x90;
            if (lead == 0xF4)
                second_max = 0x8F;
        }
        char32_t value = lead & (0x7F >> length);
        std::size_t taken = 1;
        bool valid = length != 0;
        while (valid && taken < length && i + taken < size) {
            const auto next = static_cast<unsigned char>(text[i + taken]);
            const bool in_range = taken == 1 ? next >= second_min && next <= second_max : (next & 0xC0) == 0x80;
            if (!in_range) {
                valid = false;
                break;
            }
            value = (value << 6) | (next & 0x3F);
            ++taken;
        }
        if (valid && taken < length) {
            // Incomplete sequence at the very end of the input.
            if (mode == on_error::replace)
                emit(replacement_character);
            return;
        }
        if (!valid) {
            if (mode == on_error::raise)
                raise_range_error(bad_utf8);
            // One replacement for the longest valid prefix; the offending byte starts the next sequence.
            emit(replacement_character);
            i += taken;
            continue;
        }
        emit(value);
        i += length;
    }
}

// Calls emit(code_point) for each code point of wide text read as UTF-16: a surrogate pair is joined,
// an element above U+FFFF is taken as a code point.
template <typename Emit>
void decode_wide(const std::wstring& text, on_error mode, Emit emit)
{
    const auto size = text.size();
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<char32_t>(text[i]);
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 == size) {
                if (mode == on_error::replace)
                    emit(replacement_character);
                return;
            }
            const auto low = static_cast<char32_t>(text[i + 1]);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                emit(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                ++i;
                continue;
            }
        } else if (!is_surrogate(c) && c <= max_code_point) {
            emit(c);
            continue;
        }
        if (mode == on_error::raise)
            raise_range_error(bad_wide);
        emit(replacement_character);
    }
}

void append_utf8(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Wide text holding one code point per element (what messages hold) to UTF-8.
std::string ucs4_to_utf8(const std::wstring& text)
{
    std::string out;
    out.reserve(text.size());
    for (const wchar_t element : text) {
        const auto c = static_cast<char32_t>(element);
        if (is_surrogate(c) || c > max_code_point)
            raise_range_error(bad_wide);
        append_utf8(out, c);
    }
    return out;
}

std::wstring utf8_to_ucs4(const std::string& text, on_error mode)
{
    std::wstring out;
    out.reserve(text.size());
    decode_utf8(text, mode, [&](char32_t c) { out.push_back(static_cast<wchar_t>(c)); });
    return out;
}

std::string wide_to_utf8(const std::wstring& text, on_error mode)
{
    std::string out;
    out.reserve(text.size());
    decode_wide(text, mode, [&](char32_t c) { append_utf8(out, c); });
    return out;
}

template <typename Char>
const Char* require_text(const Char* text)
{
    if (text == nullptr)
        throw std::logic_error("null pointer given as text");
    return text;
}
}  // namespace

wmessage translate(const std::string& id)
{
    return wmessage(to_wstr(id));
}

wmessage translate(const std::string& singular, const std::string& plural, int n)
{
    return wmessage(to_wstr(singular), to_wstr(plural), n);
}

wmessage translate_replacing(const std::string& id)
{
    return wmessage(to_wstr_replacing(id));
}

// Run-time texts quote names and paths from files and callers: a malformed byte there must not turn the
// message into a conversion failure.
wmessage to_wmsg(const std::string& text)
{
    return translate_replacing(text);
}

wmessage to_wmsg(const char* text)
{
    return translate_replacing(std::string(require_text(text)));
}

std::string get_msgid(const wmessage& message)
{
    return ucs4_to_utf8(message.str(std::locale::classic()));
}

std::string get_msgid(const wformat& format)
{
    return ucs4_to_utf8(format.str(std::locale::classic()));
}

// The lenient forms read the text as `to_str` does, so a surrogate pair that slipped into a message
// still shows as its character.
std::string get_msgid_replacing(const wmessage& message)
{
    return wide_to_utf8(message.str(std::locale::classic()), on_error::replace);
}

std::string render(const wmessage& message, const std::locale& locale)
{
    return wide_to_utf8(message.str(locale), on_error::replace);
}

std::string render(const wformat& format, const std::locale& locale)
{
    return wide_to_utf8(format.str(locale), on_error::replace);
}

std::locale get_locale(const std::string& id, const std::string& domain)
{
    try {
        boost::locale::generator generator;
        generator.use_ansi_encoding(false);
        generator.add_messages_path((tools::process_path() / "locale").string());
        generator.add_messages_path("./locale");
        generator.add_messages_path("/usr/share/vurex/locale/");
        generator.set_default_messages_domain(domain);
        generator.add_messages_domain("vurex_libs");
        const bool has_encoding = id.find(".utf-8") != std::string::npos || id.find(".UTF-8") != std::string::npos;
        return generator.generate(!id.empty() && !has_encoding ? id + ".UTF-8" : id);
    } catch (...) {
        return std::locale::classic();
    }
}

std::string get_locale_id(const std::locale& locale)
{
    return std::use_facet<boost::locale::info>(locale).name();
}

std::wstring to_wstr(const std::string& text)
{
    return utf8_to_ucs4(text, on_error::raise);
}

std::wstring to_wstr(const char* text)
{
    return to_wstr(std::string(require_text(text)));
}

std::wstring to_wstr_utf16(const std::string& text)
{
    std::wstring out;
    out.reserve(text.size());
    decode_utf8(text, on_error::raise, [&](char32_t c) {
        if (c >= 0x10000) {
            out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
            out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out.push_back(static_cast<wchar_t>(c));
        }
    });
    return out;
}

std::wstring to_wstr_utf16(const char* text)
{
    return to_wstr_utf16(std::string(require_text(text)));
}

std::string to_str(const std::wstring& text)
{
    return wide_to_utf8(text, on_error::raise);
}

std::string to_str(const wchar_t* text)
{
    return to_str(std::wstring(require_text(text)));
}

std::string to_str_utf16(const std::wstring& text)
{
    return wide_to_utf8(text, on_error::raise);
}

std::string to_str_utf16(const wchar_t* text)
{
    return to_str_utf16(std::wstring(require_text(text)));
}

std::wstring to_wstr_replacing(const std::string& text)
{
    return utf8_to_ucs4(text, on_error::replace);
}

std::string to_str_replacing(const std::wstring& text)
{
    return wide_to_utf8(text, on_error::replace);
}
}  // namespace halvex
