/*
 * Checks the console sink by swapping the buffers behind the standard streams for strings, logging
 * records and comparing the exact bytes. The threshold decides whether a record is written, its
 * level picks the stream and the prefix, and the sink's locale translates both prefix and message.
 * Plain text goes through as given, while wide records carry the name of the catalogue to look
 * them up in. One test sends its records through the process-wide logger instead of calling the
 * sink directly.
 */
#include <halvex/common/console_sink.hpp>

#include <iostream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>

namespace {
namespace hc = halvex::common;
using halvex::get_locale;
using halvex::translate;
using halvex::wformat;

// Captures what is written to std::cout and std::cerr while it lives.
class captured_console {
public:
    // Calling rdbuf with a new buffer returns the old one, which is kept for the destructor. The
    // string streams are declared before the saved pointers, so they already exist when these
    // initialisers use their buffers.
    captured_console() : old_out_(std::cout.rdbuf(out_.rdbuf())), old_err_(std::cerr.rdbuf(err_.rdbuf())) {}
    // Runs before the string streams are destroyed. Without it std::cout and std::cerr would go on
    // writing to buffers that no longer exist.
    ~captured_console()
    {
        std::cout.rdbuf(old_out_);
        std::cerr.rdbuf(old_err_);
    }
    // A copy would put the old buffers back a second time, possibly while another capture is still
    // running.
    captured_console(const captured_console&) = delete;
    captured_console& operator=(const captured_console&) = delete;
    std::string out() const { return out_.str(); }
    std::string err() const { return err_.str(); }

private:
    std::ostringstream out_;
    std::ostringstream err_;
    std::streambuf* old_out_;
    std::streambuf* old_err_;
};

struct PlainRow {
    const char* name;
    hc::level threshold;
    hc::level record;
    const char* out;
    const char* err;
};

// Names the row in test output instead of its bytes.
void PrintTo(const PlainRow& row, std::ostream* out)
{
    *out << row.name;
}

class ConsoleSinkPlain : public ::testing::TestWithParam<PlainRow> {};

// The sink is built before the capture starts and its output is still caught, so it must not keep
// the stream buffer it found at construction.
TEST_P(ConsoleSinkPlain, StreamAndPrefix)
{
    const auto& row = GetParam();
    hc::cout sink(row.threshold, std::locale::classic());
    captured_console console;
    sink.log("camera started", row.record);
    EXPECT_EQ(console.out(), row.out);
    EXPECT_EQ(console.err(), row.err);
}

// Levels grow more verbose from fatal to debug, and a record is written when its level does not
// lie beyond the threshold. Warnings and graver records go to std::cerr, info and debug to
// std::cout, and info alone has no prefix.
INSTANTIATE_TEST_SUITE_P(
    Records, ConsoleSinkPlain,
    ::testing::Values(PlainRow{"fatal", hc::level::fatal, hc::level::fatal, "", "fatal: camera started\n"},
                      PlainRow{"error_under_warning", hc::level::warning, hc::level::error, "",
                               "error: camera started\n"},
                      PlainRow{"warning", hc::level::warning, hc::level::warning, "", "warning: camera started\n"},
                      PlainRow{"info_above_warning", hc::level::warning, hc::level::info, "", ""},
                      PlainRow{"info", hc::level::debug, hc::level::info, "camera started\n", ""},
                      PlainRow{"debug", hc::level::debug, hc::level::debug, "debug: camera started\n", ""},
                      PlainRow{"debug_above_info", hc::level::info, hc::level::debug, "", ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ConsoleSink, NameAndCopies)
{
    hc::cout quiet(hc::level::fatal, std::locale::classic());
    EXPECT_EQ(quiet.get_name(), "fallback_sink");
    hc::cout moved_from(hc::level::debug, std::locale::classic());
    const hc::cout moved(std::move(moved_from));
    hc::cout copy(quiet);
    // The copy began with the threshold fatal, which would have dropped the debug record below.
    copy = moved;  // takes the threshold debug
    captured_console console;
    copy.log("kept", hc::level::debug);
    // Moving leaves the source with its threshold and locale, so it logs as before.
    moved_from.log("still usable", hc::level::debug);  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(console.out(), "debug: kept\ndebug: still usable\n");
}

TEST(ConsoleSink, WideRecordsAreTranslatedAndWrittenAsUtf8)
{
    hc::cout sink(hc::level::debug, get_locale("de_DE", "vurex_libs"));
    captured_console console;
    sink.log(translate("file not found exception"), hc::level::error, "vurex_libs");
    sink.log(translate("file not found exception"), hc::level::info, "vurex_libs");
    // The placeholder is filled in under the sink's locale, so 1234.5 with two fixed decimals
    // becomes "1.234,50" in German.
    sink.log(wformat(translate("Estimated distance: {1,num=fix,p=2} mm.")) % 1234.5, hc::level::debug, "vurex_libs");
    // The domain given with the record picks the catalogue: this text is found in "vurex_test"
    // although the locale was requested with "vurex_libs".
    sink.log(translate("Camera started."), hc::level::warning, "vurex_test");
    EXPECT_EQ(console.err(), "Fehler: Datei nicht gefunden\nWarnung: Kamera gestartet.\n");
    EXPECT_EQ(console.out(), "Datei nicht gefunden\nFehlersuche: Gesch\xC3\xA4tzte Entfernung: 1.234,50 mm.\n");
}

TEST(ConsoleSink, RecordThroughTheLoggerIsTranslated)
{
    auto* log = halvex::get_logger();
    // The logger takes ownership of the sink, so the test can reach it later only by its name.
    log->add_sink(std::make_unique<hc::cout>(hc::level::warning, get_locale("de_DE", "vurex_libs")));
    {
        captured_console console;
        halvex::log_error(translate("file not found exception"), "vurex_libs");
        halvex::log_info(translate("file not found exception"), "vurex_libs");  // above the sink's threshold
        EXPECT_EQ(console.err(), "Fehler: Datei nicht gefunden\n");
        EXPECT_EQ(console.out(), "");
    }
    // The logger outlives the test. A sink left in it would print the records of later tests in
    // the same process to the console.
    log->remove_sink("fallback_sink");
}

// Without a catalogue the message id itself is the text, and the number is written without
// grouping, as "1234.50".
TEST(ConsoleSink, WithoutALanguageTheEnglishIdsShow)
{
    hc::cout sink(hc::level::debug, std::locale::classic());
    captured_console console;
    sink.log(translate("file not found exception"), hc::level::error, "vurex_libs");
    sink.log(wformat(translate("Estimated distance: {1,num=fix,p=2} mm.")) % 1234.5, hc::level::info, "vurex_libs");
    EXPECT_EQ(console.err(), "error: file not found exception\n");
    EXPECT_EQ(console.out(), "Estimated distance: 1234.50 mm.\n");
}

TEST(ConsoleSink, WideStreamsStayUntouched)
{
    hc::cout sink(hc::level::debug, get_locale("de_DE", "vurex_libs"));
    std::wostringstream wide_out;
    std::wostringstream wide_err;
    // The wide streams are caught too, so that a stray write to them shows up as text in the
    // strings.
    auto* old_wout = std::wcout.rdbuf(wide_out.rdbuf());
    auto* old_werr = std::wcerr.rdbuf(wide_err.rdbuf());
    {
        captured_console console;
        // This text comes back unchanged, and the euro sign leaves as its three UTF-8 bytes on the
        // narrow stream.
        sink.log(translate("x\xE2\x82\xAC"), hc::level::info, "vurex_libs");
        EXPECT_EQ(console.out(), "x\xE2\x82\xAC\n");
    }
    // Put back before the checks and before the wide string streams are destroyed.
    std::wcout.rdbuf(old_wout);
    std::wcerr.rdbuf(old_werr);
    EXPECT_TRUE(wide_out.str().empty());
    EXPECT_TRUE(wide_err.str().empty());
    // Swapping a stream's buffer does not touch its locale, so what is read here is still the one
    // the sink set.
    EXPECT_EQ(halvex::get_locale_id(std::wcout.getloc()), "de_DE.UTF-8");  // the constructor's locale
}

TEST(ConsoleSink, LevelOutsideTheTableIsRefused)
{
    hc::cout sink(hc::level::debug, std::locale::classic());
    captured_console console;
    // A level of -1 passes the threshold and fails only when its prefix is looked up. A level of 9
    // is dropped by the threshold first, so it raises nothing.
    EXPECT_THROW(sink.log("odd", hc::level_from_numeric(-1)), hc::exception_enum_not_handled);
    sink.log("too verbose", hc::level_from_numeric(9));  // above every threshold: nothing
    EXPECT_EQ(console.out(), "");
}
}  // namespace
