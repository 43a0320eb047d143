/*
 * Checks the conversions between UTF-8 and wide text, and the translatable messages built on them.
 * Wide text comes in two forms, one element per code point or UTF-16 units with surrogate pairs,
 * and both are kept in wchar_t, which must therefore hold 32 bits. Strict functions throw
 * std::range_error on malformed text, except that they drop a sequence cut off at the very end;
 * the replacing ones put U+FFFD in its place. For messages, get_msgid gives the untranslated text,
 * while render looks it up in the catalogues of a locale.
 */
#include <halvex/common/translation.hpp>

#include <ostream>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include <gtest/gtest.h>

namespace {
using halvex::get_locale;
using halvex::get_locale_id;
using halvex::get_msgid;
using halvex::render;
using halvex::to_str;
using halvex::to_str_utf16;
using halvex::to_wstr;
using halvex::to_wstr_utf16;
using halvex::translate;
using halvex::wformat;

// Valid texts and their two wide forms; every conversion must round-trip them.
struct Encoding {
    // The two wide fields differ only for code points above U+FFFF, which take one element in ucs4
    // and two in utf16.
    const char* name;
    std::string utf8;
    std::wstring ucs4;
    std::wstring utf16;
};

// Names the row in test output instead of its bytes.
void PrintTo(const Encoding& row, std::ostream* out)
{
    *out << row.name;
}

class EncodingRoundTrip : public ::testing::TestWithParam<Encoding> {};

TEST_P(EncodingRoundTrip, BothWideFormsAndBack)
{
    const auto& row = GetParam();
    EXPECT_EQ(to_wstr(row.utf8), row.ucs4);
    EXPECT_EQ(to_wstr(row.utf8.c_str()), row.ucs4);
    EXPECT_EQ(to_wstr_utf16(row.utf8), row.utf16);
    EXPECT_EQ(to_str(row.ucs4), row.utf8);
    // to_str and to_str_utf16 both accept either form, since a surrogate pair is joined and a full
    // code point is taken as it is.
    EXPECT_EQ(to_str(row.utf16), row.utf8);
    EXPECT_EQ(to_str_utf16(row.ucs4), row.utf8);
    EXPECT_EQ(to_str_utf16(row.utf16.c_str()), row.utf8);
    // On valid text the replacing functions must agree with the strict ones.
    EXPECT_EQ(halvex::to_wstr_replacing(row.utf8), row.ucs4);
    EXPECT_EQ(halvex::to_str_replacing(row.utf16), row.utf8);
}

// The rows sit at the borders of the encoding. For U+1F600, subtracting 0x10000 leaves 0xF600; its
// upper ten bits, 0x3D, give 0xD83D and its lower ten, 0x200, give 0xDE00. U+10FFFF is the last
// code point and U+D7FF the last before the surrogates. The literal is split before "e" because a
// hex escape would swallow that letter as a further digit.
INSTANTIATE_TEST_SUITE_P(Texts, EncodingRoundTrip,
                         ::testing::Values(Encoding{"empty", "", L"", L""},
                                           Encoding{"ascii", "dark_ref.qv3", L"dark_ref.qv3", L"dark_ref.qv3"},
                                           Encoding{"two_bytes",
                                                    "Gr\xC3\xBC\xC3\x9F"
                                                    "e",
                                                    L"Gr\u00FC\u00DFe", L"Gr\u00FC\u00DFe"},
                                           Encoding{"three_bytes", "\xE2\x82\xAC 5", L"\u20AC 5", L"\u20AC 5"},
                                           Encoding{"emoji", "\xF0\x9F\x98\x80", std::wstring(1, wchar_t(0x1F600)),
                                                    std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}},
                                           Encoding{"largest", "\xF4\x8F\xBF\xBF", std::wstring(1, wchar_t(0x10FFFF)),
                                                    std::wstring{wchar_t(0xDBFF), wchar_t(0xDFFF)}},
                                           Encoding{"edge_before_surrogates", "\xED\x9F\xBF", L"\uD7FF", L"\uD7FF"}),
                         [](const auto& row) { return std::string(row.param.name); });

// Malformed UTF-8: strict conversions raise, replacing ones put U+FFFD in place.
struct BadUtf8 {
    const char* name;
    std::string utf8;
    std::wstring replaced;
};

// Names the row in test output instead of its bytes.
void PrintTo(const BadUtf8& row, std::ostream* out)
{
    *out << row.name;
}

class MalformedUtf8 : public ::testing::TestWithParam<BadUtf8> {};

TEST_P(MalformedUtf8, RaisesOrIsReplaced)
{
    const auto& row = GetParam();
    EXPECT_THROW(to_wstr(row.utf8), std::range_error);
    EXPECT_THROW(to_wstr_utf16(row.utf8), std::range_error);
    // translate is as strict as the conversions; translate_replacing below is its lenient
    // counterpart.
    EXPECT_THROW(translate(row.utf8), std::range_error);
    EXPECT_EQ(halvex::to_wstr_replacing(row.utf8), row.replaced);
    EXPECT_EQ(get_msgid(halvex::translate_replacing(row.utf8)), to_str(row.replaced));
}

// In these rows each rejected byte gets its own U+FFFD: the overlong slash gives two, an encoded
// surrogate three and a value above U+10FFFF four. In "cut_by_ascii" the byte 0x28 is a valid "("
// and must survive between two replacements, so decoding has to resume right after the bad byte.
INSTANTIATE_TEST_SUITE_P(Texts, MalformedUtf8,
                         ::testing::Values(BadUtf8{"lone_ff", "\xFF", L"\uFFFD"},
                                           BadUtf8{"latin1_name", "caf\xE9.qv3", L"caf\uFFFD.qv3"},
                                           BadUtf8{"overlong_slash", "\xC0\xAF", L"\uFFFD\uFFFD"},
                                           BadUtf8{"overlong_three", "\xE0\x80\xAF", L"\uFFFD\uFFFD\uFFFD"},
                                           BadUtf8{"surrogate", "a\xED\xA0\x80z", L"a\uFFFD\uFFFD\uFFFDz"},
                                           BadUtf8{"last_low_surrogate", "id\xED\xBF\xBF", L"id\uFFFD\uFFFD\uFFFD"},
                                           BadUtf8{"surrogate_pair_as_two", "\xED\xA0\xBD\xED\xB8\x80",
                                                   L"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
                                           BadUtf8{"above_max", "\xF4\x90\x80\x80", L"\uFFFD\uFFFD\uFFFD\uFFFD"},
                                           BadUtf8{"cut_by_ascii", "\xE2\x28\xA1", L"\uFFFD(\uFFFD"},
                                           BadUtf8{"stray_continuation", "x\x80y", L"x\uFFFDy"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(Encoding, IncompleteSequenceAtTheEnd)
{
    EXPECT_EQ(to_wstr("ab\xE2\x82"), L"ab");  // strict: dropped without error
    EXPECT_EQ(to_wstr_utf16("ab\xF0\x9F\x98"), L"ab");
    // Both bytes of the unfinished sequence share one U+FFFD here, unlike the malformed sequences
    // above.
    EXPECT_EQ(halvex::to_wstr_replacing("ab\xE2\x82"), L"ab\uFFFD");  // replacing: nothing vanishes silently

    EXPECT_EQ(to_str(std::wstring{L'a', wchar_t(0xD83D)}), "a");  // a high surrogate as the last element
    // EF BF BD is U+FFFD in UTF-8.
    EXPECT_EQ(halvex::to_str_replacing(std::wstring{L'a', wchar_t(0xD83D)}), "a\xEF\xBF\xBD");
}

TEST(Encoding, InvalidWideText)
{
    const std::wstring lone_low{L'a', wchar_t(0xDE00)};
    const std::wstring high_then_letter{wchar_t(0xD83D), L'a'};
    // The first value past the last code point, U+10FFFF.
    const std::wstring too_large(1, wchar_t(0x110000));
    for (const auto& text : {lone_low, high_then_letter, too_large}) {
        EXPECT_THROW(to_str(text), std::range_error);
        EXPECT_THROW(to_str_utf16(text), std::range_error);
    }
    EXPECT_EQ(halvex::to_str_replacing(lone_low), "a\xEF\xBF\xBD");
    // The high surrogate is replaced but the letter after it is kept. The literal is split because
    // "a" would be read as part of the hex escape.
    EXPECT_EQ(halvex::to_str_replacing(high_then_letter), "\xEF\xBF\xBD"
                                                          "a");
}

TEST(Encoding, NullPointersAreRefused)
{
    // The cast gives the null pointer a character type, so the pointer overload is the one tested.
    // std::logic_error is unrelated to the std::range_error used for malformed text.
    EXPECT_THROW(to_wstr(static_cast<const char*>(nullptr)), std::logic_error);
    EXPECT_THROW(to_wstr_utf16(static_cast<const char*>(nullptr)), std::logic_error);
    EXPECT_THROW(to_str(static_cast<const wchar_t*>(nullptr)), std::logic_error);
    EXPECT_THROW(to_str_utf16(static_cast<const wchar_t*>(nullptr)), std::logic_error);
    EXPECT_THROW(halvex::to_wmsg(static_cast<const char*>(nullptr)), std::logic_error);
}

TEST(Messages, UntranslatedText)
{
    EXPECT_EQ(get_msgid(translate("")), "");
    EXPECT_EQ(get_msgid(translate("Gr\xC3\xBC\xC3\x9F"
                                  "e")),
              "Gr\xC3\xBC\xC3\x9F"
              "e");
    EXPECT_EQ(get_msgid(halvex::to_wmsg(std::string("run-time ") + "text")), "run-time text");
    // A run-time text quotes names from outside: a malformed byte is replaced, not thrown.
    EXPECT_EQ(get_msgid(halvex::to_wmsg(std::string("folder '\xff'"))), "folder '\xEF\xBF\xBD'");
    EXPECT_THROW(translate("folder '\xff'"), std::range_error);
    // Without a catalogue entry the singular shows only for one.
    EXPECT_EQ(get_msgid(translate("one item", "many items", 1)), "one item");
    // The plural is chosen for whatever is not exactly one, including zero and negative counts.
    // The streamed number tells which count failed.
    for (int n : {0, 2, -1})
        EXPECT_EQ(get_msgid(translate("one item", "many items", n)), "many items") << n;
}

TEST(Messages, MessagesOwnTheirTexts)
{
    // The id is destroyed when the lambda returns, so a message that merely pointed to it would
    // dangle by the time it is read.
    auto message = [] {
        std::string id = "a text that lives on the stack for a moment";
        return translate(id);
    }();
    EXPECT_EQ(get_msgid(message), "a text that lives on the stack for a moment");
}

TEST(Messages, FormatsRenderWithClassicRules)
{
    // p=2 fixes two decimals. The classic rules use a point and no thousands separator, unlike the
    // German rendering tested further down.
    EXPECT_EQ(get_msgid(wformat(translate("Estimated distance: {1,num=fix,p=2} mm.")) % 1234.5),
              "Estimated distance: 1234.50 mm.");
    // w is a minimum width filled from the left: 7 becomes two spaces and a digit, and 2.50 gets
    // one space to reach five.
    EXPECT_EQ(get_msgid(wformat(translate("Measurements received {1,w=3} - {2,num=fix,p=2,w=5} Hz")) % 7 % 2.5),
              "Measurements received   7 -  2.50 Hz");
    // A placeholder may be used more than once, and the number comes out without grouping.
    EXPECT_EQ(get_msgid(wformat(translate("{1} of {2}, again {1}")) % 1234567 % 3), "1234567 of 3, again 1234567");
}

TEST(Messages, ElementsThatAreNoCodePoint)
{
    const halvex::wmessage message(std::wstring{L'a', wchar_t(0xD800)});
    // A high surrogate at the end raises here, while to_str silently drops one in the same place.
    EXPECT_THROW(get_msgid(message), std::range_error);
    EXPECT_EQ(halvex::get_msgid_replacing(message), "a\xEF\xBF\xBD");
    // A surrogate pair that slipped into a message: the strict form refuses it, the lenient ones join it.
    const halvex::wmessage pair(std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)});
    EXPECT_THROW(get_msgid(pair), std::range_error);
    EXPECT_EQ(halvex::get_msgid_replacing(pair), "\xF0\x9F\x98\x80");
    EXPECT_EQ(render(pair, std::locale::classic()), "\xF0\x9F\x98\x80");
}

// The test catalogues lie in "locale" beside the test program (built from tests/locale/*.po).
TEST(Locale, NameGetsTheUtf8Suffix)
{
    EXPECT_EQ(get_locale_id(get_locale("de_DE", "vurex_libs")), "de_DE.UTF-8");
    EXPECT_EQ(get_locale_id(get_locale("de_DE.UTF-8", "vurex_libs")), "de_DE.UTF-8");
    // The suffix is recognised whatever its case and kept as it was written, so no second one is
    // added.
    EXPECT_EQ(get_locale_id(get_locale("de_DE.utf-8", "vurex_libs")), "de_DE.utf-8");
}

TEST(Locale, RejectedNameYieldsTheClassicLocale)
{
    const auto locale = get_locale("de_DE.latin1", "vurex_libs");  // generated as "de_DE.latin1.UTF-8"
    // std::bad_cast is what the standard library throws for a facet that a locale lacks; the
    // classic locale carries no such id.
    EXPECT_THROW(get_locale_id(locale), std::bad_cast);
    // Rendering must still work with this fallback and show the id itself.
    EXPECT_EQ(render(translate("error"), locale), "error");
}

TEST(Locale, MessagesAreTranslatedThroughTheCatalogue)
{
    const auto german = get_locale("de_DE", "vurex_libs");
    EXPECT_EQ(render(translate("file not found exception"), german), "Datei nicht gefunden");
    // An id that the catalogue does not have is shown unchanged.
    EXPECT_EQ(render(translate("no entry for this id"), german), "no entry for this id");
    // In gettext catalogues the empty id belongs to the header entry, so an empty text must not be
    // looked up, or the header would be shown.
    EXPECT_EQ(render(translate(""), german), "");
    // The translated format also takes its number style from the locale: a point between thousands
    // and a comma before the decimals.
    EXPECT_EQ(render(wformat(translate("Estimated distance: {1,num=fix,p=2} mm.")) % 1234.5, german),
              "Gesch\xC3\xA4tzte Entfernung: 1.234,50 mm.");
    EXPECT_EQ(render(translate("One frame dropped.", "{1} frames dropped.", 1), german), "Ein Bild verworfen.");
    // The 3 is needed twice: translate uses it to choose the plural form, and the format operator
    // puts it into the placeholder.
    EXPECT_EQ(render(wformat(translate("One frame dropped.", "{1} frames dropped.", 3)) % 3, german),
              "3 Bilder verworfen.");
    // The untranslated form stays English whatever locale exists.
    EXPECT_EQ(get_msgid(translate("file not found exception")), "file not found exception");
}

TEST(Locale, CallerDomainIsTheDefaultAndLibraryDomainIsKnown)
{
    const auto caller = get_locale("de_DE", "vurex_test");
    EXPECT_EQ(render(translate("Camera started."), caller), "Kamera gestartet.");
    // The library's ids are reached through the library's own domain, not the caller's default one.
    EXPECT_EQ(render(translate("error"), caller), "error");
    // Naming the domain in the call finds the library's text, so that catalogue is loaded beside
    // the caller's.
    EXPECT_EQ(to_str(translate("error").str(caller, "vurex_libs")), "Fehler");
}

TEST(Locale, UnknownLanguageShowsTheEnglishIds)
{
    const auto french = get_locale("fr_FR", "vurex_libs");
    // The locale keeps the requested language although no text is found for it, so the id alone
    // does not tell whether translations exist.
    EXPECT_EQ(get_locale_id(french), "fr_FR.UTF-8");
    EXPECT_EQ(render(translate("file not found exception"), french), "file not found exception");
}
}  // namespace
