/*
 * Runs the process-wide logger against recording, throwing and re-entrant sinks, from one thread
 * and from several. Records go from a log call through the logger to the sinks in order of name.
 * The recording sinks write into a record_book shared with the test, which can thus inspect what
 * arrived after giving the sink away. As the logger outlives a single test, tests remove their
 * sinks again and compare the dropped count with its value beforehand. The last tests cover the
 * default level and the conversions between levels, names and numbers.
 */
#include <halvex/common/logger.hpp>

#include <atomic>
#include <cstdio>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>

#include <halvex/test/recording_sink.hpp>

namespace {
namespace hc = halvex::common;
using halvex::test::record_book;
using halvex::test::recording_sink;
using halvex::translate;

// Removes the named sinks when a test ends, also when it fails.
struct sink_cleanup {
    std::vector<std::string> names;
    // A sink left behind would receive the records of later tests and upset RegistryQueries, which
    // expects none.
    ~sink_cleanup()
    {
        for (const auto& name : names)
            hc::logger::instance()->remove_sink(name);
    }
};

TEST(Logger, SinksReceiveRecordsInOrderOfName)
{
    sink_cleanup cleanup{{"sink_b", "sink_a"}};
    auto book = std::make_shared<record_book>();
    auto* log = hc::logger::instance();
    // Added in reverse, so the expected A before B can only come from the names, not from the
    // order of adding.
    log->add_sink(std::make_unique<recording_sink>("sink_b", book, "B:"));
    log->add_sink(std::make_unique<recording_sink>("sink_a", book, "A:"));

    log->log("plain", hc::level::info);
    log->log(translate("message"), hc::level::debug, "domain");
    log->log(halvex::wformat(translate("format {1}")) % 5, hc::level::fatal, "domain");
    EXPECT_EQ(book->texts(),
              (std::vector<std::string>{"A:plain", "B:plain", "A:message", "B:message", "A:format 5", "B:format 5"}));
    // Both sinks share one book, so each record takes two places: index 2 is A:message and index 4
    // is A:format 5.
    EXPECT_EQ(book->records().at(2).logger_name, "domain");
    EXPECT_EQ(book->records().at(4).level, hc::level::fatal);
}

TEST(Logger, SameNameReplacesAndDestroysTheFirstSink)
{
    sink_cleanup cleanup{{"twin"}};
    struct watched_sink : recording_sink {
        watched_sink(std::shared_ptr<record_book> book, std::string tag, std::shared_ptr<bool> destroyed)
            : recording_sink("twin", std::move(book), std::move(tag)), destroyed_(std::move(destroyed))
        {
        }
        // The flag is shared with the test and so outlives the sink whose end it reports.
        ~watched_sink() override { *destroyed_ = true; }
        std::shared_ptr<bool> destroyed_;
    };
    auto book = std::make_shared<record_book>();
    auto first_destroyed = std::make_shared<bool>(false);
    auto* log = hc::logger::instance();
    const auto before = log->sink_count();
    EXPECT_TRUE(log->add_sink(std::make_unique<watched_sink>(book, "first:", first_destroyed)));
    EXPECT_TRUE(log->add_sink(std::make_unique<watched_sink>(book, "second:", std::make_shared<bool>(false))));
    EXPECT_TRUE(*first_destroyed);
    // Two additions under one name raise the count by one only.
    EXPECT_EQ(log->sink_count(), before + 1);
    log->log("x", hc::level::error);
    EXPECT_EQ(book->texts(), (std::vector<std::string>{"second:x"}));
}

TEST(Logger, RegistryQueries)
{
    auto* log = hc::logger::instance();
    EXPECT_FALSE(log->has_sinks());  // only the fallback may exist, and it does not count
    EXPECT_EQ(log->sink_count(), 0u);
    // Removing an unknown name changes nothing and does not throw.
    log->remove_sink("unknown");
    EXPECT_EQ(log->sink_count(), 0u);
    log->add_sink(std::make_unique<recording_sink>("present", std::make_shared<record_book>()));
    EXPECT_TRUE(log->has_sinks());
    EXPECT_TRUE(log->has_sink("present"));
    // Names are matched with regard to case.
    EXPECT_FALSE(log->has_sink("Present"));
    log->remove_sink("present");
    EXPECT_FALSE(log->has_sinks());
    // Null is refused at the call rather than during a later delivery.
    EXPECT_THROW(log->add_sink(nullptr), hc::exception_invalid_argument);
}

// Fails on every record, with a standard exception or with something else.
class throwing_sink : public hc::sink {
public:
    throwing_sink(std::string name, bool standard) : name_(std::move(name)), standard_(standard) {}
    std::string get_name() const override { return name_; }
    void log(const std::string&, hc::level) override { fail(); }
    void log(const halvex::wformat&, hc::level, const std::string&) override { fail(); }
    void log(const halvex::wmessage&, hc::level, const std::string&) override { fail(); }

private:
    void fail() const
    {
        if (standard_)
            throw std::runtime_error("disk full");
        // An int is not a std::exception, so there is no message to quote and the report says
        // unknown exception.
        throw 17;
    }
    std::string name_;
    bool standard_;
};

TEST(Logger, ThrowingSinkIsSkippedAndReportedOnce)
{
    sink_cleanup cleanup{{"a_throws", "b_records", "c_throws_other"}};
    auto book = std::make_shared<record_book>();
    auto* log = hc::logger::instance();
    log->add_sink(std::make_unique<throwing_sink>("a_throws", true));
    // Named to fall between the two failing sinks, so it shows that a failure before it does not
    // end the delivery.
    log->add_sink(std::make_unique<recording_sink>("b_records", book));
    log->add_sink(std::make_unique<throwing_sink>("c_throws_other", false));
    const auto dropped_before = log->dropped_records();

    testing::internal::CaptureStderr();
    EXPECT_NO_THROW(log->log("first", hc::level::error));
    EXPECT_NO_THROW(halvex::log_fatal(translate("second"), "vurex_libs"));
    const auto report = testing::internal::GetCapturedStderr();

    EXPECT_EQ(book->texts(), (std::vector<std::string>{"first", "second"}));
    // Counted per sink and record: two failing sinks times two records.
    EXPECT_EQ(log->dropped_records() - dropped_before, 4u);
    // Two records failed in both throwing sinks, yet each has a single line, although the capture
    // covers both calls.
    EXPECT_EQ(report,
              "vurex: log sink \"a_throws\" failed, record lost (reported once per sink): disk full\n"
              "vurex: log sink \"c_throws_other\" failed, record lost (reported once per sink): unknown exception\n");
}

// Logs and queries the logger from inside its own delivery.
class reentrant_sink : public recording_sink {
public:
    using recording_sink::recording_sink;
    void log(const std::string& text, hc::level level) override
    {
        // Recorded before the nested call, so the book holds the outer text even though the inner
        // record is dropped.
        recording_sink::log(text, level);
        halvex::log_fatal("logged from inside a sink");
        // The query is refused with an exception while a delivery is running on this thread. It is
        // caught here, because one leaving log would count as a failure of this sink and spoil the
        // expected dropped count of 1.
        try {
            hc::logger::instance()->sink_count();
        } catch (const hc::exception_lock_error&) {
            refused = true;
        }
    }
    using recording_sink::log;
    // Static, since the sink itself belongs to the logger and the test keeps no pointer to it.
    static inline std::atomic<bool> refused{false};
};

TEST(Logger, RecordFromInsideASinkIsDroppedInsteadOfDeadlocking)
{
    sink_cleanup cleanup{{"reentrant"}};
    auto book = std::make_shared<record_book>();
    auto* log = hc::logger::instance();
    log->add_sink(std::make_unique<reentrant_sink>("reentrant", book));
    const auto dropped_before = log->dropped_records();
    log->log("outer", hc::level::warning);
    EXPECT_EQ(book->texts(), (std::vector<std::string>{"outer"}));
    EXPECT_TRUE(reentrant_sink::refused);
    // Just the record logged inside the sink is lost; the outer one was delivered.
    EXPECT_EQ(log->dropped_records() - dropped_before, 1u);
    // The logger is usable again afterwards, from this same thread.
    log->log("after", hc::level::info);
    EXPECT_EQ(book->texts().back(), "after");
}

TEST(Logger, RecordsFromManyThreadsAllArrive)
{
    sink_cleanup cleanup{{"counting"}};
    auto book = std::make_shared<record_book>();
    hc::logger::instance()->add_sink(std::make_unique<recording_sink>("counting", book));
    constexpr int threads = 4;
    constexpr int per_thread = 200;
    {
        // Leaving the block joins the threads, so the book is complete when it is read.
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([t] {
                for (int i = 0; i < per_thread; ++i)
                    halvex::log_fatal(halvex::wformat(translate("thread {1} record {2}")) % t % i, "vurex_libs");
            });
    }
    const auto texts = book->texts();
    // 4 * 200 = 800 records. A wrong count stops the test here, before the order is looked at.
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(threads * per_thread));
    // Each thread's records arrive in the order it logged them.
    std::vector<int> next(threads, 0);
    for (const auto& text : texts) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(text.c_str(), "thread %d record %d", &t, &i), 2) << text;
        // next holds the record number due for each thread: threads may interleave, but thread 2
        // must bring 0, 1, 2 and so on without a gap.
        EXPECT_EQ(i, next.at(t)++);
    }
}

// The name and the message id are kept apart because they can differ: info has the name info but
// the message id Info.
struct LevelRow {
    hc::level value;
    const char* name;
    const char* message_id;
};

TEST(Logger, SinksChangeWhileOtherThreadsLog)
{
    sink_cleanup cleanup{{"steady", "coming_and_going"}};
    auto steady = std::make_shared<record_book>();
    auto* log = hc::logger::instance();
    log->add_sink(std::make_unique<recording_sink>("steady", steady));
    constexpr int per_thread = 300;
    {
        std::vector<std::jthread> loggers;
        for (int t = 0; t < 3; ++t)
            loggers.emplace_back([] {
                for (int i = 0; i < per_thread; ++i)
                    halvex::log_fatal("record");
            });
        // A second sink comes and goes 100 times during logging. The steady one must stay
        // registered and miss nothing, so 3 * 300 = 900 records are expected.
        for (int round = 0; round < 100; ++round) {
            log->add_sink(std::make_unique<recording_sink>("coming_and_going", std::make_shared<record_book>()));
            EXPECT_TRUE(log->has_sink("steady"));
            log->remove_sink("coming_and_going");
        }
    }
    EXPECT_EQ(steady->records().size(), static_cast<std::size_t>(3 * per_thread));
}

TEST(LogFunctions, DefaultLevelIsDebug)
{
    // Nothing in this program changes the global level, so every gate here opens.
    EXPECT_EQ(halvex::get_global_loglevel(), hc::level::debug);
    halvex::test::scoped_recording_sink sink;
    halvex::log_debug(translate("debug message"), "domain");
    halvex::log_info(halvex::wformat(translate("info {1}")) % 2, "domain");
    // The flag decides here, not the level: with false there is no record, so five calls leave
    // four.
    halvex::log_deep_debug("deep, switched off", false);
    halvex::log_deep_debug("deep, switched on", true);
    halvex::log_dev("dev");
    using halvex::test::record;
    EXPECT_EQ(sink.records(), (std::vector<record>{{record::form::message, hc::level::debug, "debug message", "domain"},
                                                   {record::form::format, hc::level::info, "info 2", "domain"},
                                                   {record::form::plain, hc::level::debug, "deep, switched on", ""},
                                                   {record::form::plain, hc::level::debug, "dev", ""}}));
}

// Names the row in test output instead of its bytes.
void PrintTo(const LevelRow& row, std::ostream* out)
{
    *out << row.name;
}

class LevelConversion : public ::testing::TestWithParam<LevelRow> {};

TEST_P(LevelConversion, NamesAndNumbers)
{
    const auto& row = GetParam();
    EXPECT_EQ(hc::level_to_string(row.value), row.name);
    EXPECT_EQ(halvex::get_msgid(hc::level_to_wmessage(row.value)), row.message_id);
    // The number must lead back to the same level.
    EXPECT_EQ(hc::level_from_numeric(hc::level_to_numeric(row.value)), row.value);
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelConversion,
                         ::testing::Values(LevelRow{hc::level::fatal, "fatal", "fatal"},
                                           LevelRow{hc::level::error, "error", "error"},
                                           LevelRow{hc::level::warning, "warning", "warning"},
                                           LevelRow{hc::level::info, "info", "Info"},
                                           LevelRow{hc::level::debug, "debug", "debug"}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(LevelConversion, OutOfRange)
{
    EXPECT_EQ(hc::level_to_numeric(hc::level::warning), 2);
    EXPECT_EQ(hc::level_to_numeric(hc::level_from_numeric(7)), 7);  // unchecked
    // The refusal comes with the conversion to text, for numbers above and below the known levels.
    EXPECT_THROW(hc::level_to_string(hc::level_from_numeric(7)), hc::exception_enum_not_handled);
    EXPECT_THROW(hc::level_to_string(hc::level_from_numeric(-1)), hc::exception_enum_not_handled);
    EXPECT_THROW(hc::level_to_wmessage(hc::level_from_numeric(5)), hc::exception_enum_not_handled);
}
}  // namespace
