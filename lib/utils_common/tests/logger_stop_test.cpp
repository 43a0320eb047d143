// The fallback sink and `stop` change the logger for the rest of the process, so this program walks
// through that sequence on its own.
#include <halvex/common/logger.hpp>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/log.hpp>

#include <halvex/test/recording_sink.hpp>

namespace {
namespace hc = halvex::common;
using halvex::test::record_book;
using halvex::test::recording_sink;

std::shared_ptr<record_book> book = std::make_shared<record_book>();

std::unique_ptr<hc::sink> make_fallback()
{
    // A file sink may log while it starts; that record cannot reach it and must not deadlock.
    halvex::log_fatal("logged while the fallback is made");
    return std::make_unique<recording_sink>("file_log", book, "fallback:");
}

TEST(LoggerLifecycle, FallbackComesLastAndStopEndsIt)
{
    hc::logger::set_fallback_factory(make_fallback);  // before the logger exists, as the library's start does
    auto* log = hc::logger::instance();
    EXPECT_EQ(log->dropped_records(), 1u);
    EXPECT_TRUE(book->records().empty());
    log->add_sink(std::make_unique<recording_sink>("B", book, "B:"));
    log->add_sink(std::make_unique<recording_sink>("A", book, "A:"));
    EXPECT_EQ(log->sink_count(), 2u);  // the fallback does not count

    halvex::log_fatal("one");
    EXPECT_EQ(book->texts(), (std::vector<std::string>{"A:one", "B:one", "fallback:one"}));

    log->set_use_fallback_sink(false);
    halvex::log_fatal("two");
    log->set_use_fallback_sink(true);
    halvex::log_fatal("three");
    EXPECT_EQ(book->texts(), (std::vector<std::string>{"A:one", "B:one", "fallback:one", "A:two", "B:two", "A:three",
                                                       "B:three", "fallback:three"}));

    log->stop();
    EXPECT_EQ(log->sink_count(), 0u);
    EXPECT_FALSE(log->has_sinks());
    halvex::log_fatal("after stop");
    log->set_use_fallback_sink(true);  // the fallback is gone for good
    hc::logger::set_fallback_factory(make_fallback);
    halvex::log_fatal("still nothing");
    EXPECT_EQ(book->texts().size(), 8u);

    // Sinks added after the stop receive records again.
    log->add_sink(std::make_unique<recording_sink>("late", book, "late:"));
    halvex::log_fatal("four");
    EXPECT_EQ(book->texts().back(), "late:four");
    EXPECT_EQ(book->texts().size(), 9u);
}
}  // namespace
