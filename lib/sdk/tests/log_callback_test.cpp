// The log callbacks of the C interface, fed with records written through the library's log functions. Records are
// delivered on the thread that logs, so every check follows its log call directly.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "settings_folder.hpp"
#include "vurex.h"

namespace {
// Records hold copies of the text, so they do not depend on how long the pointer given to the
// callback stays valid.
struct Narrow {
    int level;
    std::string text;
};
struct Wide {
    int level;
    std::wstring text;
};
// Written by the callbacks; the logger calls them one at a time.
std::vector<Narrow> first_records;
std::vector<Narrow> second_records;
std::vector<Wide> wide_records;

// The callbacks are plain function pointers with no argument for user data, so they leave their
// records in the vectors above for the tests to read.
void first_callback(const char* text, int level)
{
    first_records.push_back({level, text});
}
void second_callback(const char* text, int level)
{
    second_records.push_back({level, text});
}
void wide_callback(const wchar_t* text, int level)
{
    wide_records.push_back({level, text});
}

// Registering logs a debug record, which a callback registered before may receive.
void forget_records()
{
    // Call this after registering and before the log calls to be counted; otherwise the record of
    // the registration itself could be among them.
    first_records.clear();
    second_records.clear();
    wide_records.clear();
}

// The narrow `first_callback` and the wide callback, both at `threshold`, with nothing received yet.
void register_both(int threshold, const char* locale)
{
    // A failed ASSERT here returns from this helper only, and the calling test goes on.
    ASSERT_EQ(vurex_register_log_callback(first_callback, threshold), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_register_log_callback_localized(wide_callback, threshold, locale), VUREX_STATUS_OK);
    forget_records();
}

using vurex_test::fresh_settings;

// Maps a number to the library's log function for it, from 0 for fatal to 4 for debug; other
// numbers are logged as debug too.
void log_at(int level, const std::string& text)
{
    switch (level) {
    case 0: halvex::log_fatal(text); break;
    case 1: halvex::log_error(text); break;
    case 2: halvex::log_warning(text); break;
    case 3: halvex::log_info(text); break;
    default: halvex::log_debug(text); break;
    }
}

// Each threshold against a record of every level: a record passes when its level is at most the threshold.
class LogCallbackThreshold : public ::testing::TestWithParam<int> {};

// With threshold 2 the records 0, 1 and 2 must arrive and 3 and 4 must not, so expected is {0, 1,
// 2}. Both callbacks are held to the same list, which also checks the order of delivery.
TEST_P(LogCallbackThreshold, PassesTheRecordsAtOrBelowIt)
{
    const int threshold = GetParam();
    register_both(threshold, "en_US");
    std::vector<int> expected;
    for (int level = 0; level <= 4; ++level) {
        log_at(level, "record " + std::to_string(level));
        if (level <= threshold) {
            expected.push_back(level);
        }
    }
    std::vector<int> narrow_levels, wide_levels;
    for (const auto& record : first_records) {
        EXPECT_EQ(record.text, "record " + std::to_string(record.level));
        narrow_levels.push_back(record.level);
    }
    for (const auto& record : wide_records) {
        wide_levels.push_back(record.level);
    }
    EXPECT_EQ(narrow_levels, expected);
    EXPECT_EQ(wide_levels, expected);
}
// Range leaves out its end, so the thresholds are 0 to 4; the lambda names the cases threshold_0
// to threshold_4.
INSTANTIATE_TEST_SUITE_P(Levels, LogCallbackThreshold, ::testing::Range(0, 5),
                         [](const auto& row) { return "threshold_" + std::to_string(row.param); });

// There is one narrow callback at a time. Threshold 2 keeps out the debug record that registering
// logs, so the counts need no forget_records.
TEST(LogCallback, SecondRegisterReplacesTheFirstAndResetRemovesIt)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 4), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_register_log_callback(first_callback, 2), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_register_log_callback(second_callback, 2), VUREX_STATUS_OK);
    halvex::log_warning("after the second");
    EXPECT_TRUE(first_records.empty());
    ASSERT_EQ(second_records.size(), 1u);
    EXPECT_EQ(second_records[0].text, "after the second");

    EXPECT_EQ(vurex_reset_log_callback(), VUREX_STATUS_OK);
    EXPECT_STREQ(vurex_get_last_error_msg(), "Last function returned 'ok'.");
    // Resetting with no callback registered succeeds as well.
    EXPECT_EQ(vurex_reset_log_callback(), VUREX_STATUS_OK);
    halvex::log_warning("after the reset");
    EXPECT_EQ(second_records.size(), 1u);
}

TEST(LogCallback, RefusedRegistrationKeepsTheEarlierCallbackAndTheLastError)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 4), VUREX_STATUS_OK);
    register_both(2, "en_US");
    int status = 0;
    // Sets a message that is easily told apart from any a refused registration could leave; the
    // comparison below would otherwise prove nothing.
    ASSERT_EQ(vurex_async_call_status(987654, &status), VUREX_STATUS_ERROR);  // a known last error
    const std::string last_error = vurex_get_last_error_msg();
    forget_records();  // the failure was logged

    // The nearest values outside the valid range of 0 to 4, one on each side.
    for (const int threshold : {5, -1}) {
        EXPECT_EQ(vurex_register_log_callback(second_callback, threshold), VUREX_STATUS_ERROR) << threshold;
        EXPECT_EQ(vurex_register_log_callback_localized(wide_callback, threshold, nullptr), VUREX_STATUS_ERROR);
    }
    EXPECT_EQ(vurex_register_log_callback(nullptr, 2), VUREX_STATUS_ERROR);
    EXPECT_EQ(vurex_register_log_callback_localized(nullptr, 2, "en_US"), VUREX_STATUS_ERROR);
    // Unlike other failing calls, a refused registration returns an error without replacing the
    // last message.
    EXPECT_EQ(vurex_get_last_error_msg(), last_error);

    // Both callbacks from register_both must receive this record, and second_callback none.
    halvex::log_warning("still here");
    ASSERT_EQ(first_records.size(), 1u);
    EXPECT_EQ(first_records[0].text, "still here");
    EXPECT_TRUE(second_records.empty());
    ASSERT_EQ(wide_records.size(), 1u);
    EXPECT_EQ(wide_records[0].text, L"still here");
}

TEST(LogCallback, TranslatableRecordsAreEnglishNarrowAndTranslatedWide)
{
    register_both(4, "de_DE");
    halvex::log_info(halvex::translate("Camera is ready."), "vurex_libs");
    // The arguments fill the numbered places in order: cam0 goes to {1} and 17 to {2}. The narrow
    // callback gets them in the English sentence, the wide one in the translated sentence.
    halvex::log_warning(halvex::wformat(halvex::translate("Device {1} lost frame {2}.")) % L"cam0" % 17, "vurex_libs");
    halvex::log_warning(halvex::translate("Camera is ready."), "vurex_libs");  // a second record: same locale reused

    ASSERT_EQ(first_records.size(), 3u);
    EXPECT_EQ(first_records[0].text, "Camera is ready.");
    EXPECT_EQ(first_records[1].text, "Device cam0 lost frame 17.");
    ASSERT_EQ(wide_records.size(), 3u);
    EXPECT_EQ(wide_records[0].text, L"Kamera ist bereit.");
    EXPECT_EQ(wide_records[0].level, 3);
    EXPECT_EQ(wide_records[1].text, L"Gerät cam0 hat Bild 17 verloren.");
    EXPECT_EQ(wide_records[2].text, L"Kamera ist bereit.");
}

TEST(LogCallback, LocaleWithoutCatalogueGivesEnglishWideText)
{
    // A locale without translations is no error: registration succeeds and the text stays English,
    // with its arguments filled in. The count below relies on wide_records being empty when the
    // test starts.
    ASSERT_EQ(vurex_register_log_callback_localized(wide_callback, 4, "fr_FR"), VUREX_STATUS_OK);
    halvex::log_info(halvex::translate("Camera is ready."), "vurex_libs");
    halvex::log_info(halvex::wformat(halvex::translate("Device {1} lost frame {2}.")) % L"cam0" % 17, "vurex_libs");
    ASSERT_EQ(wide_records.size(), 2u);
    EXPECT_EQ(wide_records[0].text, L"Camera is ready.");
    EXPECT_EQ(wide_records[1].text, L"Device cam0 lost frame 17.");
}

TEST(LogCallback, NullLocaleTakesTheDefaultLocale)
{
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);  // this process only
    // With nullptr the locale comes from the environment, so LC_ALL has to be set before this
    // call.
    ASSERT_EQ(vurex_register_log_callback_localized(wide_callback, 4, nullptr), VUREX_STATUS_OK);
    halvex::log_info(halvex::translate("Camera is ready."), "vurex_libs");
    ASSERT_EQ(wide_records.size(), 1u);
    EXPECT_EQ(wide_records[0].text, L"Kamera ist bereit.");
}

TEST(LogCallback, MalformedUtf8ReachesTheWideCallbackReplaced)
{
    register_both(4, "de_DE");
    // The byte 0xff occurs nowhere in valid UTF-8. The wide text must hold the replacement
    // character U+FFFD in its place and keep the words on both sides.
    halvex::log_warning(std::string("bad \xff byte"));
    ASSERT_EQ(wide_records.size(), 1u);
    EXPECT_EQ(wide_records[0].text, L"bad \uFFFD byte");
    ASSERT_EQ(first_records.size(), 1u);  // the narrow callback gets the bytes as they are
    EXPECT_EQ(first_records[0].text, "bad \xff byte");
}

// Throws for one particular text only, so the next record can show that the callback is still
// registered and working.
void throwing_callback(const char* text, int level)
{
    if (std::string(text) == "throw") {
        throw std::runtime_error("callback failed");
    }
    first_callback(text, level);
}

TEST(LogCallback, ThrowingCallbackWritesOneLineAndLoggingGoesOn)
{
    // The exception must not leave the logger: its message goes to standard error as a single
    // line, compared in full. Only the one log call is captured, so no other output can mix in.
    ASSERT_EQ(vurex_register_log_callback(throwing_callback, 4), VUREX_STATUS_OK);
    ::testing::internal::CaptureStderr();
    halvex::log_warning("throw");
    const std::string written = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(written, "error in log callback. (callback failed)\n");
    halvex::log_warning("next");
    ASSERT_EQ(first_records.size(), 1u);
    EXPECT_EQ(first_records[0].text, "next");
}

// Inside a callback, on the thread that delivers: what the callback made the library do.
struct Inner {
    // Filled during the first delivery and checked by the test afterwards, as an assertion inside
    // the callback would hide which step went wrong.
    int load = 0;
    int register_status = 0;
    int reset_status = 0;
    int level_status = 0;
    std::string reset_error;
    // Counts the deliveries, so that only the first one calls back into the library.
    int calls = 0;
} inner;

// Calls the library from inside a delivery, where the logger's lock is already held. Each call has
// to return with an error; waiting for the lock would hang the thread.
void reentrant_callback(const char* text, int level)
{
    ++inner.calls;
    first_callback(text, level);
    // Later records are only stored. This also ends the recursion should a record logged from
    // inside be delivered after all.
    if (inner.calls > 1) {
        return;
    }
    int handle = 0;
    inner.load = vurex_measurement_load(nullptr, &handle);  // fails, and logs while the logger's lock is held
    inner.register_status = vurex_register_log_callback(second_callback, 4);
    inner.reset_status = vurex_reset_log_callback();
    // Read right after the reset, before vurex_set_log_level replaces the message with its own
    // outcome.
    inner.reset_error = vurex_get_last_error_msg();
    inner.level_status = vurex_set_log_level(2);
}

TEST(LogCallback, CallsFromInsideTheCallbackReturnWithoutHanging)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 4), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_register_log_callback(reentrant_callback, 4), VUREX_STATUS_OK);
    // Delivery happens on this thread, so the callback has finished and inner is filled when the
    // call returns.
    halvex::log_warning("outer");
    EXPECT_EQ(inner.load, VUREX_STATUS_ERROR);
    EXPECT_EQ(inner.register_status, VUREX_STATUS_ERROR);
    EXPECT_EQ(inner.reset_status, VUREX_STATUS_ERROR);
    EXPECT_EQ(inner.reset_error, "The logger cannot be changed or queried from inside a log sink.");
    EXPECT_EQ(inner.level_status, VUREX_STATUS_ERROR);
    ASSERT_EQ(first_records.size(), 1u);  // the records logged from inside were dropped
    EXPECT_EQ(first_records[0].text, "outer");

    halvex::log_warning("again");  // still registered, and the logger is free again
    EXPECT_EQ(first_records.size(), 2u);
    // Stays empty because the registration tried from inside was refused.
    EXPECT_TRUE(second_records.empty());
}

TEST(LogLevel, OutOfRangeLevelIsRefused)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 4), VUREX_STATUS_OK);
    // Levels run from 0 to 4; 7 and -1 lie on either side of them, and both are refused by an
    // error status.
    EXPECT_EQ(vurex_set_log_level(7), VUREX_STATUS_ERROR);
    EXPECT_STREQ(vurex_get_last_error_msg(), "level_to_string failed");
    EXPECT_EQ(vurex_set_log_level(-1), VUREX_STATUS_ERROR);
}

// The console is the process's own standard output and error, so a child process writes it into a pipe.
TEST(LogLevel, ConsoleShowsTheRecordsUpToTheLevel)
{
    const std::string settings = fresh_settings();
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    // The child sends both output streams into the pipe, logs one record of each level from debug
    // to error and reports through its exit code whether the two library calls worked.
    if (child == 0) {
        ::dup2(pipe_ends[1], STDOUT_FILENO);
        ::dup2(pipe_ends[1], STDERR_FILENO);
        ::close(pipe_ends[0]);
        // Initialised at level 4, then lowered to 3: the debug record, level 4, must now be
        // missing, while information, level 3, is still shown.
        int status = vurex_init(settings.c_str(), 4) == VUREX_STATUS_OK && vurex_set_log_level(3) == VUREX_STATUS_OK;
        halvex::log_debug("a debug record");
        halvex::log_info("an info record");
        halvex::log_warning("a warning record");
        halvex::log_error("an error record");
        // _exit does not flush the standard streams, so buffered text would be lost without this.
        // _exit itself keeps the child from running the parent's exit handlers and the rest of the
        // test program.
        std::fflush(nullptr);
        ::_exit(status ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::string output;
    char buffer[512];
    // read returns 0 once every write end is closed, which is why the parent closed its own copy
    // first; with it open the loop would never end. Reading to the end before waitpid also keeps
    // the child from blocking on a full pipe.
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe_ends[0]);
    int child_status = 0;
    ASSERT_EQ(::waitpid(child, &child_status, 0), child);
    // Only a normal exit carries an exit code; a child ended by a signal fails here.
    ASSERT_TRUE(WIFEXITED(child_status));
    EXPECT_EQ(WEXITSTATUS(child_status), 0) << output;
    // Information is written without a prefix, while warnings and errors carry "warning: " and
    // "error: ". The line break in each expected text makes sure that the record ends its line.
    EXPECT_NE(output.find("an info record\n"), std::string::npos) << output;
    EXPECT_NE(output.find("warning: a warning record\n"), std::string::npos) << output;
    EXPECT_NE(output.find("error: an error record\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("a debug record"), std::string::npos) << output;
}
}  // namespace
