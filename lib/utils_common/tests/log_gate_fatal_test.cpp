// The gates of the log functions are decided once per process, so this program only ever runs with
// the global level set to fatal before anything is logged.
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

TEST(LogGateAtFatal, OnlyFatalPasses)
{
    halvex::set_global_loglevel(hc::level::fatal);
    halvex::test::scoped_recording_sink sink;
    halvex::log_fatal("fatal text");
    halvex::log_fatal(translate("fatal message"), "vurex_libs");
    halvex::log_error("error text");
    halvex::log_error(translate("error message"), "vurex_libs");
    halvex::log_warning("warning text");
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"fatal text", "fatal message"}));
}

TEST(LogGateAtFatal, ClosedLogExceptionStillRethrows)
{
    halvex::set_global_loglevel(hc::level::fatal);
    halvex::test::scoped_recording_sink sink;
    // Swallowing here would let the caller's catch block complete as if nothing had failed.
    EXPECT_THROW(
        {
            try {
                throw hc::exception_corrupted_data(translate("bad frame"), 1);
            } catch (...) {
                halvex::log_exception(translate("while reading"), "vurex_libs");
            }
        },
        hc::exception_corrupted_data);
    EXPECT_TRUE(sink.records().empty());
    // Outside a catch block there is nothing to rethrow.
    EXPECT_NO_THROW(halvex::log_exception(translate("no failure"), "vurex_libs"));
    EXPECT_TRUE(sink.records().empty());
}

TEST(LogGateAtFatal, PlainLogExceptionHasNoGate)
{
    halvex::set_global_loglevel(hc::level::fatal);
    halvex::test::scoped_recording_sink sink;
    EXPECT_THROW(
        {
            try {
                throw std::out_of_range("map::at");
            } catch (...) {
                halvex::log_exception("reading the dictionary");
            }
        },
        std::out_of_range);
    const auto records = sink.records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records.at(0).text, "std::exception details: map::at");
    EXPECT_EQ(records.at(1).text, "reading the dictionary");
    for (const auto& entry : records)
        EXPECT_EQ(entry.level, hc::level::debug);
}
}  // namespace
