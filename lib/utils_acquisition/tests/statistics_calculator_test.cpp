// The smoothed frame-rate statistics: weights by the current mean interval, with the time given by the test.
#include "statistics_calculator.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/log.hpp>
#include <halvex/test/recording_sink.hpp>

namespace {
using halvex::acquisition::statistics_calculator;
using clock_type = statistics_calculator::clock;

/// A clock the test moves by hand.
struct manual_clock {
    std::shared_ptr<clock_type::time_point> now = std::make_shared<clock_type::time_point>(std::chrono::hours(1));
    statistics_calculator::clock_function function() const
    {
        return [now = now] { return *now; };
    }
    void advance(std::chrono::milliseconds step) const { *now += step; }
};

struct WeightCase {
    const char* name;
    std::chrono::milliseconds first_interval;  // one update from the initial 1000 ms
    int instant_updates;                       // then this many updates 0 ms apart, to bring the mean down
    double band_low, band_high;                // the band of the weight table the mean is then in
    double fresh_weight, old_weight;
};

class StatisticsWeights : public ::testing::TestWithParam<WeightCase> {};

TEST_P(StatisticsWeights, NewIntervalCountsByTheCurrentMean)
{
    const auto& row = GetParam();
    const manual_clock clock;
    statistics_calculator statistics(clock.function());
    clock.advance(row.first_interval);
    statistics.display_fps(1.0, 1);
    for (int i = 0; i < row.instant_updates; ++i) {
        statistics.display_fps(1.0, 1);
    }
    const double mean = statistics.mean_interval_ms();
    const double ratio = statistics.delivery_ratio();
    ASSERT_GT(mean, row.band_low);
    ASSERT_LE(mean, row.band_high);

    clock.advance(std::chrono::milliseconds(40));  // 40 ms over 2 averaged frames: 20 ms each
    statistics.display_fps(0.0, 2);
    EXPECT_DOUBLE_EQ(statistics.mean_interval_ms(), 20.0 * row.fresh_weight + mean * row.old_weight);
    EXPECT_DOUBLE_EQ(statistics.delivery_ratio(), row.old_weight * ratio);
}

constexpr double single(float value)
{
    return static_cast<double>(value);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StatisticsWeights,
    ::testing::Values(
        WeightCase{"above_1000_ms", std::chrono::milliseconds(2000), 0, 1000.0, 1e9, 0.5, 0.5},
        WeightCase{"up_to_1000_ms", std::chrono::milliseconds(600), 0, 200.0, 1000.0, 0.25, 0.75},
        WeightCase{"up_to_200_ms", std::chrono::milliseconds(0), 5, 100.0, 200.0, single(1.0f - 0.82f), single(0.82f)},
        WeightCase{"up_to_100_ms", std::chrono::milliseconds(0), 8, 50.0, 100.0, single(1.0f - 0.92f), single(0.92f)},
        WeightCase{"up_to_50_ms", std::chrono::milliseconds(0), 18, 0.0, 50.0, single(1.0f - 0.99f), single(0.99f)}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(FrameRateStatistics, AveragingBelowOneCountsAsOne)
{
    const manual_clock clock;
    statistics_calculator zero(clock.function());
    statistics_calculator one(clock.function());
    clock.advance(std::chrono::milliseconds(600));
    zero.display_fps(1.0, 0);
    one.display_fps(1.0, 1);
    EXPECT_DOUBLE_EQ(zero.mean_interval_ms(), one.mean_interval_ms());
}

TEST(FrameRateStatistics, ResetAndPrintInterval)
{
    halvex::set_global_loglevel(halvex::common::level::info);
    halvex::test::scoped_recording_sink sink;
    const manual_clock clock;
    statistics_calculator statistics(clock.function());
    clock.advance(std::chrono::milliseconds(10000));
    statistics.display_fps(0.5, 1);
    EXPECT_TRUE(sink.texts().empty());  // exactly the print interval: not yet
    clock.advance(std::chrono::milliseconds(1));
    statistics.display_fps(0.5, 1);
    ASSERT_EQ(sink.texts().size(), 1u);
    EXPECT_NE(sink.texts().front().find("Hz | Defective:"), std::string::npos);

    statistics.reset();
    EXPECT_EQ(statistics.delivery_ratio(), 1.0);
    EXPECT_EQ(statistics.mean_interval_ms(), 1000.0);
    clock.advance(std::chrono::milliseconds(200));
    statistics.display_fps(1.0, 1);  // measured from the reset
    EXPECT_DOUBLE_EQ(statistics.mean_interval_ms(), 0.25 * 200.0 + 0.75 * 1000.0);
}
// Drops by a full measurement queue are counted and warned about at most once a second, with the number since the
// last warning.
TEST(FrameRateStatistics, DroppedMeasurementsAreCountedAndReportedOnceASecond)
{
    halvex::test::scoped_recording_sink sink;
    const manual_clock clock;
    statistics_calculator statistics(clock.function());
    const auto warnings = [&] { return halvex::test::texts_at(sink, halvex::common::level::warning); };
    statistics.count_dropped();
    for (int drop = 0; drop < 4; ++drop) {
        clock.advance(std::chrono::milliseconds(200));
        statistics.count_dropped();
    }
    clock.advance(std::chrono::milliseconds(199));
    statistics.count_dropped();  // 999 ms after the first warning: not yet
    clock.advance(std::chrono::milliseconds(1));
    statistics.count_dropped();
    statistics.reset();  // the frame-rate figures only
    EXPECT_EQ(statistics.dropped_count(), 7u);
    const std::string tail = " Take measurements sooner or raise the queue size.";
    EXPECT_EQ(warnings(),
              (std::vector<std::string>{
                  "The measurement queue is full: 1 measurements dropped since the last report, 1 in all." + tail,
                  "The measurement queue is full: 6 measurements dropped since the last report, 7 in all." + tail}));
}
}  // namespace
