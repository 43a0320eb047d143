/*
 * Runs small lambdas through call_frame and checks what a C caller gets back: the returned status
 * and the last-error text. A returned status, an exception and a failed input check each reach
 * that text by their own path, and a body can also keep the old text or report its own. Library
 * state and error handler outlive a single test. The empty first text, the refusal before init and
 * the final shut-down therefore need a process in which no earlier test has changed that state.
 * The last tests cover copying texts and times into C form.
 */
#include <cstring>
#include <future>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

#include "c_text.hpp"
#include "call_frame.hpp"
#include "error_handler.hpp"
#include "library_state.hpp"
#include "vurex.h"

namespace {
using halvex::sdk::call_frame;
using halvex::sdk::Frame;

// Copies the C string into a std::string, so comparisons look at the characters and the result
// survives later reads.
std::string last_error()
{
    return vurex_get_last_error_msg();
}

class CallFrame : public ::testing::Test {
protected:
    // call_frame refuses to run a body until the library is marked as running. The assertion also
    // fails once the process has been shut down, because that state is final.
    void SetUp() override { ASSERT_TRUE(halvex::sdk::mark_library_running()); }
};

TEST_F(CallFrame, SuccessRecordsTheOkText)
{
    EXPECT_EQ(last_error(), "");  // nothing recorded before the first call
    EXPECT_EQ(call_frame("f", [](Frame&) { return VUREX_STATUS_OK; }), VUREX_STATUS_OK);
    EXPECT_EQ(last_error(), "Last function returned 'ok'.");
    EXPECT_EQ(last_error(), "Last function returned 'ok'.");  // reading does not change it
    EXPECT_STREQ(vurex_get_last_error_msg_localized(), L"Last function returned 'ok'.");
}

TEST_F(CallFrame, CoreExceptionBecomesErrorWithItsMessage)
{
    // The lambda only throws, so its return type has to be written out; it would otherwise be
    // deduced as void and give call_frame no status.
    const int status = call_frame("f", [](Frame&) -> int {
        throw halvex::common::exception_invalid_value(halvex::translate("Index exceeds limits."), 1);
    });
    EXPECT_EQ(status, VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Index exceeds limits.");
}

TEST_F(CallFrame, OtherExceptionsBecomeTheUnhandledText)
{
    // The exception's own text, "map::at", is dropped in favour of the function name. The thrown
    // int below ends the same way, so a type outside std::exception does not escape to the C
    // caller either.
    EXPECT_EQ(call_frame("vurex_x", [](Frame&) -> int { throw std::out_of_range("map::at"); }), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "unhandled exception in funciton: vurex_x");
    EXPECT_EQ(call_frame("vurex_y", [](Frame&) -> int { throw 42; }), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "unhandled exception in funciton: vurex_y");
}

TEST_F(CallFrame, InputCheckNamesTheArgumentAndStopsTheBody)
{
    bool ran_on = false;
    const char* no_text = nullptr;
    EXPECT_EQ(call_frame("vurex_measurement_load",
                         [&](Frame& frame) {
                             // On a null pointer, require does not return to the body, so the line
                             // after it must not run.
                             frame.require(no_text, "i_path");
                             ran_on = true;
                             return VUREX_STATUS_OK;
                         }),
              VUREX_STATUS_ERROR);
    EXPECT_FALSE(ran_on);
    EXPECT_EQ(last_error(), "input 'i_path' cannot be NULL in function: vurex_measurement_load");
    EXPECT_EQ(call_frame("vurex_f",
                         [&](Frame& frame) {
                             // Integer handles go through the same check as pointers: 0 counts as
                             // NULL and gives the same message.
                             frame.require(std::int32_t{0}, "i_mesu");
                             return VUREX_STATUS_OK;
                         }),
              VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "input 'i_mesu' cannot be NULL in function: vurex_f");
}

TEST_F(CallFrame, KeptAndReportedMessages)
{
    // Leaves "before" as the recorded text, so the next call has something to keep.
    call_frame("f", [](Frame&) -> int { throw halvex::common::exception_invalid_value(halvex::to_wmsg("before"), 1); });
    // Without keep_message, a returned status would replace the text, as the ok text does in the
    // first test. Here the status changes and the text stays.
    EXPECT_EQ(call_frame("f", [](Frame& frame) { return frame.keep_message(VUREX_STATUS_NOT_AVAILABLE); }),
              VUREX_STATUS_NOT_AVAILABLE);
    EXPECT_EQ(last_error(), "before");
    EXPECT_EQ(
        call_frame("f",
                   [](Frame& frame) { return frame.report(VUREX_STATUS_NOT_STORED, halvex::to_wmsg("not stored")); }),
        VUREX_STATUS_NOT_STORED);
    EXPECT_EQ(last_error(), "not stored");
}

TEST_F(CallFrame, LongMessagesAreCutTo255Bytes)
{
    const std::string text(300, 'x');
    // Sets the message directly, without a call_frame. Of the 300 characters, 255 come back in
    // both the narrow and the wide reading.
    halvex::sdk::ErrorHandler::getInst().set_message(halvex::to_wmsg(text));
    EXPECT_EQ(last_error(), text.substr(0, 255));
    EXPECT_EQ(std::wcslen(vurex_get_last_error_msg_localized()), 255U);
}

TEST_F(CallFrame, EachThreadReadsIntoItsOwnBuffer)
{
    halvex::sdk::ErrorHandler::getInst().set_message(halvex::to_wmsg("first"));
    // Keeps the raw pointer instead of a copy, because the test is about the buffer behind it.
    const char* mine = vurex_get_last_error_msg();
    halvex::sdk::ErrorHandler::getInst().set_message(halvex::to_wmsg("second"));
    // The async policy forces a second thread; a deferred call would run on this one and return
    // the same buffer. The resulting pointer is only compared, since its thread may have ended.
    const char* theirs = std::async(std::launch::async, [] { return vurex_get_last_error_msg(); }).get();
    EXPECT_NE(mine, theirs);
    EXPECT_STREQ(mine, "first");  // another thread's read did not overwrite this thread's text
}

TEST_F(CallFrame, UnknownLocaleLeavesTextsUntranslatedAndTheMessageAsItWas)
{
    call_frame("f", [](Frame&) { return VUREX_STATUS_OK; });
    EXPECT_EQ(vurex_set_last_error_locale("xx_XX"), VUREX_STATUS_OK);
    EXPECT_EQ(last_error(), "Last function returned 'ok'.");
    EXPECT_STREQ(vurex_get_last_error_msg_localized(), L"Last function returned 'ok'.");
    // The setter runs in a frame too, so a null locale is reported like any other missing
    // argument.
    EXPECT_EQ(vurex_set_last_error_locale(nullptr), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "input 'i_locale' cannot be NULL in function: vurex_set_last_error_locale");
}

// Uses plain TEST because the CallFrame fixture would mark the library as running first.
TEST(CallFrameLifeCycle, CallsBeforeInitAreRefusedWithoutRunningTheBody)
{
    bool ran = false;
    EXPECT_EQ(call_frame("vurex_f",
                         [&](Frame&) {
                             ran = true;
                             return VUREX_STATUS_OK;
                         }),
              VUREX_STATUS_ERROR);
    EXPECT_FALSE(ran);
    EXPECT_EQ(last_error(), "The library is not initialised; call vurex_init before vurex_f");
}

TEST(CallFrameLifeCycle, CallsAfterShutDownAreRefused)
{
    // Shutting down needs no earlier start: the state goes straight to its end, and a later
    // attempt to run returns false.
    halvex::sdk::mark_library_shut_down();
    EXPECT_FALSE(halvex::sdk::mark_library_running());  // final
    EXPECT_EQ(call_frame("vurex_f", [](Frame&) { return VUREX_STATUS_OK; }), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "The library has been shut down; it cannot run vurex_f");
}

TEST(CTextCopy, TextsAreCutTo255BytesAndZeroFilled)
{
    char field[256];
    // Fills the field with a visible character, so a missing terminator or an unwritten byte shows
    // up.
    std::memset(field, 'q', sizeof field);
    halvex::sdk::copy_c_text(field, std::string(300, 'a'));
    EXPECT_EQ(std::string(field), std::string(255, 'a'));
    // The field still holds 255 letters 'a' from the first copy. Bytes 2 to 255 must therefore be
    // cleared by this copy, not just the one terminator after "ab".
    halvex::sdk::copy_c_text(field, "ab");
    EXPECT_STREQ(field, "ab");
    for (std::size_t i = 2; i < sizeof field; ++i) {
        ASSERT_EQ(field[i], '\0') << "byte " << i;
    }
}

TEST(CTextCopy, MillisecondsTruncateTowardZero)
{
    EXPECT_EQ(halvex::sdk::to_c_milliseconds(1'999'999), 1);
    // -1'999'999 divided by 1'000'000 is -1.999999. Truncation gives -1, where rounding down would
    // give -2.
    EXPECT_EQ(halvex::sdk::to_c_milliseconds(-1'999'999), -1);
}
}  // namespace
