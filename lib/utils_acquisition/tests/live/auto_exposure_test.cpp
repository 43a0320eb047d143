/*
 * Checks exposure decisions against a clock the tests move by hand, so nothing here sleeps or
 * needs a camera. The calculator gets two lambdas, one returning the brightness metrics and one
 * returning the time; the clock lambda reads a local variable by reference, so changing that
 * variable between calls is how time passes. A table covers single decisions, one test covers the
 * compensation factors and the reset, and the last feeds results back in until the brightness
 * settles.
 */
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <halvex/acquisition/auto_exposure_calculator.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/data/measurement.hpp>

#include "measurement_support.hpp"

namespace {
using halvex::acquisition::AutoExposureCalculator;
using halvex::acquisition::testing::measurement;
using time_point = AutoExposureCalculator::time_point;
using std::chrono::milliseconds;

const time_point t0 = time_point(std::chrono::seconds(1'700'000'000));

struct AeCase {
    // Becomes the suffix of the test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    double deviation;
    double old_ms;
    std::uint64_t frames;
    int capture_ms;  ///< after the construction
    int now_ms;      ///< after the construction
    std::optional<double> expected;
    // Tells apart two ways of getting no result: a refusal on time or rate leaves the metric
    // uncomputed, while good_enough computes it and then proposes nothing.
    bool metrics_called;
    std::optional<bool> last_moves;  ///< nothing: not observable by a second call
    const char* setting_key = nullptr;
    const char* setting_value = nullptr;
    const char* setting_default = nullptr;
};

class AutoExposureCases : public ::testing::TestWithParam<AeCase> {};

TEST_P(AutoExposureCases, DecideAsTheRulesSay)
{
    const auto& c = GetParam();
    auto& settings = halvex::common::settings_file::instance("");
    if (c.setting_key != nullptr) {
        settings.force_property(c.setting_key, c.setting_value);
    }
    time_point now = t0;
    int metrics_calls = 0;
    double deviation = c.deviation;
    AutoExposureCalculator calculator(
        [&](const std::shared_ptr<halvex::data::Measurement>&) {
            ++metrics_calls;
            return halvex::data::AutoExposureMetrics{deviation, 0.25};
        },
        [&] { return now; });
    // Restored ahead of the ASSERT below, which may leave the test early and would hand the forced
    // value to later cases in the same process.
    if (c.setting_key != nullptr) {
        settings.force_property(c.setting_key, c.setting_default);  // read at construction only
    }
    // The clock moves only after construction, so both offsets count from t0. The capture may lie
    // before the call: settle_refusal is captured at 250 ms and judged at 500 ms.
    now = t0 + milliseconds(c.now_ms);
    const auto result = calculator.calculate(measurement(c.old_ms, t0 + milliseconds(c.capture_ms)), c.old_ms,
                                             c.frames);
    ASSERT_EQ(result.has_value(), c.expected.has_value());
    if (result) {
        EXPECT_DOUBLE_EQ(*result, *c.expected);
    }
    EXPECT_EQ(metrics_calls, c.metrics_called ? 1 : 0);
    if (c.last_moves) {
        // A measurement captured now is recorded before the settle time only when the reference time moved here.
        metrics_calls = 0;
        deviation = 1.0;
        (void)calculator.calculate(measurement(10.0, now), 10.0, 1);
        // After five_ms the reference stands at 500 ms, so a capture at 500 ms is refused with 0
        // metric calls. After settle_refusal it has not moved, so the same capture costs 1 call.
        EXPECT_EQ(metrics_calls, *c.last_moves ? 0 : 1);
    }
}

const double unbounded = std::numeric_limits<double>::infinity();

// The plain correction is old time / deviation: 10 / 2 = 5 ms, and 400 / 0.5 = 800 ms is cut to
// 500. The same 10 ms input judged at 1500 ms gives 5.05 instead of 5.
INSTANTIATE_TEST_SUITE_P(
    Table, AutoExposureCases,
    ::testing::Values(AeCase{"five_ms", 2.0, 10.0, 1, 500, 500, 5.0, true, true},
                      AeCase{"moderated_after_1_5_s", 2.0, 10.0, 1, 1500, 1500, 5.05, true, true},
                      AeCase{"good_enough", 1.02, 10.0, 1, 500, 500, std::nullopt, true, true},
                      AeCase{"truncated_to_the_limit", 0.5, 400.0, 1, 600, 600, 500.0, true, true},
                      AeCase{"settle_refusal", 2.0, 50.0, 4, 250, 500, std::nullopt, false, false},
                      AeCase{"max_fps_zero", 2.0, 10.0, 1, 5000, 5000, std::nullopt, false, std::nullopt,
                             "auto_exp_max_fps", "0", "3.0"},
                      AeCase{"change_too_small", 0.5, 0.05, 1, 500, 500, std::nullopt, true, true},
                      AeCase{"negative_deviation", -1.0, 10.0, 1, 500, 500, std::nullopt, true, false},
                      AeCase{"zero_deviation_limited", 0.0, 10.0, 1, 500, 500, 500.0, true, true},
                      AeCase{"zero_deviation_unlimited", 0.0, 10.0, 1, 500, 500, unbounded, true, true,
                             "apply_auto_exposure_exposure_limit", "false", "true"},
                      AeCase{"too_soon", 2.0, 10.0, 1, 300, 300, std::nullopt, false, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AutoExposureCompensation, ScalesTheTargetAndKeepsItsValues)
{
    time_point now = t0;
    AutoExposureCalculator calculator(
        [](const auto&) {
            return halvex::data::AutoExposureMetrics{2.0, 0.0};
        },
        [&] { return now; });
    EXPECT_EQ(calculator.get_auto_exp_comp(), 1.0);
    EXPECT_EQ(calculator.get_auto_exp_comp_2(), 1.0);
    calculator.set_auto_exp_comp(1.5);
    calculator.set_auto_exp_comp_2(0.5);
    EXPECT_EQ(calculator.get_auto_exp_comp(), 1.5);
    EXPECT_EQ(calculator.get_auto_exp_comp_2(), 0.5);
    now += milliseconds(500);
    // Both factors multiply the plain correction: 1.5 * 0.5 * 10 / 2 = 3.75 ms.
    EXPECT_DOUBLE_EQ(*calculator.calculate(measurement(10.0, now), 10.0, 1), 1.5 * 0.5 * 10.0 / 2.0);
    now += milliseconds(200);
    // The refused call comes 400 ms after the last correction but 200 ms after the reset. The
    // convergence test gets corrections at 400 ms steps, so the refusal here is due to the reset.
    calculator.reset_to_now();
    now += milliseconds(200);
    EXPECT_FALSE(calculator.calculate(measurement(10.0, now), 10.0, 1)) << "a reset restarts the settle time";
}

TEST(AutoExposureConvergence, RepeatedCorrectionsReachTheBand)
{
    constexpr double target_ms = 40.0;
    time_point now = t0;
    AutoExposureCalculator calculator(
        [&](const std::shared_ptr<halvex::data::Measurement>& m) {
            // With plain division the times run 10, 20, 28.3, 33.6, 36.7 ms, where the deviation
            // is about 0.96 and inside the band.
            return halvex::data::AutoExposureMetrics{std::sqrt(m->get_integrationTime() / target_ms), 0.0};
        },
        [&] { return now; });
    double integration_ms = 10.0;
    int corrections = 0;
    for (int step = 0; step < 30; ++step) {
        now += milliseconds(400);
        if (const auto next = calculator.calculate(measurement(integration_ms, now), integration_ms, 1)) {
            EXPECT_GT(*next, integration_ms) << "a dark image only ever gets longer exposures here";
            integration_ms = *next;
            ++corrections;
        }
    }
    const double deviation = std::sqrt(integration_ms / target_ms);
    EXPECT_GE(deviation, 0.95);
    EXPECT_LE(deviation, 1.05);
    EXPECT_GE(corrections, 3);
}
}  // namespace
