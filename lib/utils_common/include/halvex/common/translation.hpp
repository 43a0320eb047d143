#pragma once
#include <locale>
#include <string>

#include <boost/locale/format.hpp>
#include <boost/locale/message.hpp>

#include <halvex/common/export.hpp>

// Message ids are English UTF-8 sentences, translated only when they are output, through the gettext
// catalogues of the domain "vurex_libs". Narrow texts are UTF-8; wide texts hold 32-bit elements.
namespace halvex {
/// A translatable wide message; always owns copies of its texts.
using wmessage = boost::locale::basic_message<wchar_t>;
/// A wide format built from a translatable message; placeholders are numbered from 1.
using wformat = boost::locale::basic_format<wchar_t>;

/// Translatable message with the id `to_wstr(id)`. Throws std::range_error for malformed UTF-8.
HALVEX_EXPORT wmessage translate(const std::string& id);
/// Plural message: the catalogue's rule picks the form for n; without an entry, singular for n == 1 only.
HALVEX_EXPORT wmessage translate(const std::string& singular, const std::string& plural, int n);
/// Like `translate`, but malformed UTF-8 is replaced by U+FFFD instead of throwing. For texts from outside.
HALVEX_EXPORT wmessage translate_replacing(const std::string& id);
/// Wraps a text put together at run time where a message is expected; it has no catalogue entry. Malformed
/// UTF-8 (a quoted name or path from outside) is replaced by U+FFFD, never thrown.
HALVEX_EXPORT wmessage to_wmsg(const std::string& text);
/// Pointer form of `to_wmsg`; throws std::logic_error for a null pointer.
HALVEX_EXPORT wmessage to_wmsg(const char* text);

/// The untranslated text of a message in UTF-8 ("" for an empty id). Throws std::range_error for an
/// element that is no Unicode scalar value.
HALVEX_EXPORT std::string get_msgid(const wmessage& message);
/// The format rendered untranslated with the classic ("C") rules, in UTF-8.
HALVEX_EXPORT std::string get_msgid(const wformat& format);
/// Like `get_msgid`, but read as `to_str` does (surrogate pairs joined) and every invalid element
/// becomes U+FFFD; never throws a conversion error.
HALVEX_EXPORT std::string get_msgid_replacing(const wmessage& message);

/// Renders a message in the given locale (translated when the locale carries its catalogue) as UTF-8,
/// read as `to_str` does; invalid elements become U+FFFD.
HALVEX_EXPORT std::string render(const wmessage& message, const std::locale& locale);
/// Renders a format in the given locale (arguments by that locale's rules) as UTF-8; invalid elements
/// become U+FFFD.
HALVEX_EXPORT std::string render(const wformat& format, const std::locale& locale);

/// A locale carrying the catalogues of `domain` (the default domain) and "vurex_libs"; "de_DE" is
/// generated as "de_DE.UTF-8", an empty id takes the environment's locale. Never throws: any failure
/// yields the classic locale. Costly (reads the catalogues); keep the result.
HALVEX_EXPORT std::locale get_locale(const std::string& id, const std::string& domain);
/// The full name of a locale made by `get_locale`; throws std::bad_cast for a locale without that
/// information (the classic locale, for one).
HALVEX_EXPORT std::string get_locale_id(const std::locale& locale);

// Conversions. Malformed input raises std::range_error (nothing replaced, no partial result); an
// incomplete sequence at the very end of the input is dropped. Pointer forms throw std::logic_error
// for a null pointer.

/// UTF-8 to wide, one element per code point.
HALVEX_EXPORT std::wstring to_wstr(const std::string& text);
HALVEX_EXPORT std::wstring to_wstr(const char* text);
/// UTF-8 to wide holding UTF-16 code units (a surrogate pair above U+FFFF).
HALVEX_EXPORT std::wstring to_wstr_utf16(const std::string& text);
HALVEX_EXPORT std::wstring to_wstr_utf16(const char* text);
/// Wide read as UTF-16 (pairs joined, an element above U+FFFF taken as a code point) to UTF-8.
HALVEX_EXPORT std::string to_str(const std::wstring& text);
HALVEX_EXPORT std::string to_str(const wchar_t* text);
/// The same conversion as `to_str`.
HALVEX_EXPORT std::string to_str_utf16(const std::wstring& text);
HALVEX_EXPORT std::string to_str_utf16(const wchar_t* text);

/// UTF-8 to wide (one element per code point); every malformed or incomplete sequence becomes U+FFFD.
HALVEX_EXPORT std::wstring to_wstr_replacing(const std::string& text);
/// Wide (read as `to_str` does) to UTF-8; every invalid element or lone surrogate becomes U+FFFD.
HALVEX_EXPORT std::string to_str_replacing(const std::wstring& text);
}  // namespace halvex
