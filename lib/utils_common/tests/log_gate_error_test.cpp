// The gates of the log functions are decided once per process, so this program only ever runs with
// the global level set to error before anything is logged.
#include <halvex/common/log.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include <halvex/test/recording_sink.hpp>

namespace {
namespace hc = halvex::common;
using halvex::translate;
using halvex::wformat;

// Makes 17 calls: five levels in three forms each (plain, translated, formatted), plus the deep
// debug and dev functions. Running it twice lets a test see whether a gate decided earlier stays
// as it was.
void log_every_overload()
{
    halvex::log_fatal("fatal text");
    halvex::log_fatal(translate("fatal message"), "vurex_libs");
    halvex::log_fatal(wformat(translate("fatal format {1}")) % 1, "vurex_libs");
    halvex::log_error("error text");
    halvex::log_error(translate("error message"), "vurex_libs");
    halvex::log_error(wformat(translate("error format {1}")) % 1, "vurex_libs");
    halvex::log_warning("warning text");
    halvex::log_warning(translate("warning message"), "vurex_libs");
    halvex::log_warning(wformat(translate("warning format {1}")) % 1, "vurex_libs");
    halvex::log_info("info text");
    halvex::log_info(translate("info message"), "vurex_libs");
    halvex::log_info(wformat(translate("info format {1}")) % 1, "vurex_libs");
    halvex::log_debug("debug text");
    halvex::log_debug(translate("debug message"), "vurex_libs");
    halvex::log_debug(wformat(translate("debug format {1}")) % 1, "vurex_libs");
    halvex::log_deep_debug("deep debug text", true);
    halvex::log_dev("dev text");
}

// What passes at error, in call order: three forms of two levels, six texts out of 17 calls. The
// placeholder {1} has become 1.
const std::vector<std::string> fatal_and_error{"fatal text", "fatal message", "fatal format 1",
                                               "error text", "error message", "error format 1"};

TEST(LogGateAtError, OnlyFatalAndErrorPassAndTheDecisionStays)
{
    halvex::set_global_loglevel(hc::level::error);
    halvex::test::scoped_recording_sink sink;
    log_every_overload();
    EXPECT_EQ(sink.texts(), fatal_and_error);

    // Raising the level later changes nothing for overloads already called.
    halvex::set_global_loglevel(hc::level::debug);
    // The stored level does change; only the gates keep their first decision.
    EXPECT_EQ(halvex::get_global_loglevel(), hc::level::debug);
    log_every_overload();
    // Six texts from before and the same six again; an opened warning gate would add more.
    auto twice = fatal_and_error;
    twice.insert(twice.end(), fatal_and_error.begin(), fatal_and_error.end());
    EXPECT_EQ(sink.texts(), twice);
}

TEST(LogGateAtError, LogExceptionLogsAndRethrows)
{
    // The test above leaves the level at debug. Setting it here keeps the order of the tests
    // irrelevant, since the first call fixes a gate.
    halvex::set_global_loglevel(hc::level::error);
    halvex::test::scoped_recording_sink sink;
    try {
        try {
            throw hc::exception_invalid_state(translate("S"), 1);
        } catch (...) {
            halvex::log_exception(translate("while starting"), "vurex_libs");
        }
        // Reached only if log_exception returns, which would hide the failure from the outer
        // handler.
        ADD_FAILURE() << "not rethrown";
    } catch (const hc::exception_invalid_state& caught) {
        EXPECT_EQ(caught.pretty(), "invalid state exception: S");
    }
    // The caller's text comes first, then the exception's own message without the prefix that
    // pretty adds.
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"while starting", "S"}));
    EXPECT_EQ(sink.records().at(0).level, hc::level::error);
}
}  // namespace
