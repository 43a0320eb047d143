/*
 * Runs the preprocessor and the exposure calculator from several threads at once and checks that
 * results stay exact. In the first test two threads share one const preprocessor but bring their
 * own maps and failure lists. In the second the main thread calculates while others reset the
 * calculator and change its compensation, with a counter serving as clock. Threads are joined by
 * the destructors of std::jthread.
 */
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <halvex/acquisition/auto_exposure_calculator.hpp>
#include <halvex/computation/preprocessing/preprocessor.hpp>

#include "frame_support.hpp"
#include "measurement_support.hpp"

namespace {
using halvex::acquisition::AutoExposureCalculator;
using halvex::acquisition::testing::elements;
using halvex::acquisition::testing::frame;
using halvex::acquisition::testing::measurement;
using halvex::computation::data_map;
namespace data = halvex::data;

TEST(PreprocessorConcurrency, TwoMapsAtOnceEachGetTheirOwnResult)
{
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(R"(<preprocessor>
        <virtual_frame id="view" datatype="uint8" width="32" height="16"/>
        <virtual_frame id="half" datatype="uint16" width="16" height="16"/>
        <copy_frame from_id="raw" to_id="view"><value_scale factor="0.5"/></copy_frame>
        <copy_frame from_id="raw" to_id="half"><crop x_pos="16" y_pos="0" width="16" height="16"/></copy_frame>
        <delete_frame id="raw"/></preprocessor>)"));
    const halvex::computation::preprocessing::Preprocessor preprocessor(document.child("preprocessor"));
    const auto run = [&](unsigned short value, std::vector<int>& failures) {
        for (int round = 0; round < 50; ++round) {
            data_map map{{"raw", {frame<unsigned short>(32, 16, 1, {value})}}};
            preprocessor.apply(map);
            const auto view = std::dynamic_pointer_cast<const data::GenericData<unsigned char>>(map.at("view").front());
            const auto half = std::dynamic_pointer_cast<const data::GenericData<unsigned short>>(
                map.at("half").front());
            // The inputs 100 and 300 give views of 50 and 150, both within 8 bits, and halves of
            // 100 and 300. As these all tell the threads apart, a mixed-up buffer shows.
            if (map.count("raw") != 0 || elements(*view) != std::vector<unsigned char>(32 * 16, value / 2) ||
                elements(*half) != std::vector<unsigned short>(16 * 16, value)) {
                failures.push_back(round);
            }
        }
    };
    std::vector<int> first_failures;
    std::vector<int> second_failures;
    {
        // Each thread writes only its own list, and the end of this scope joins both, so the lists
        // can be read below without a lock.
        std::jthread first(run, static_cast<unsigned short>(100), std::ref(first_failures));
        std::jthread second(run, static_cast<unsigned short>(300), std::ref(second_failures));
    }
    EXPECT_TRUE(first_failures.empty());
    EXPECT_TRUE(second_failures.empty());
}

TEST(AutoExposureConcurrency, CalculateAgainstResetsAndCompensationSetters)
{
    using time_point = AutoExposureCalculator::time_point;
    const time_point t0(std::chrono::seconds(1'700'000'000));
    // Every reading advances the clock by 400 ms; readings happen under the calculator's lock, so each calculation
    // sees 400 ms since the last correction or reset: no moderation, and never the rate limit.
    std::atomic<std::int64_t> readings{0};
    AutoExposureCalculator calculator(
        [](const auto&) {
            // The metrics are the same for each call, so a result can differ only through the
            // compensation.
            return data::AutoExposureMetrics{2.0, 0.0};
        },
        [&] { return t0 + std::chrono::milliseconds(400 * readings.fetch_add(1)); });
    // The clock would need 3,600,000 s / 0.4 s = 9,000,000 readings to reach this time, so the
    // measurement stays later than the resets.
    const auto late = measurement(10.0, t0 + std::chrono::hours(1000));
    // Both threads are declared after the calculator and the counter, so they are joined before
    // what they use is destroyed.
    std::jthread resetter([&] {
        for (int i = 0; i < 2000; ++i) {
            calculator.reset_to_now();
        }
    });
    // Stopped and joined by its destructor, also when an assertion ends the test early.
    std::jthread compensator([&](std::stop_token stop) {
        for (int i = 0; !stop.stop_requested(); ++i) {
            // The first compensation alternates between two values; the second stays at 1.0 and
            // adds no further result.
            calculator.set_auto_exp_comp(i % 2 == 0 ? 1.0 : 0.5);
            calculator.set_auto_exp_comp_2(1.0);
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const auto result = calculator.calculate(late, 10.0, 1);
        ASSERT_TRUE(result.has_value());
        // 10.0 / 2.0 = 5.0 belongs to compensation 1.0, and half of it, 2.5, to 0.5. Which one
        // applies depends on timing, but a value in between would be wrong.
        ASSERT_TRUE(*result == 5.0 || *result == 2.5) << *result;
    }
}
}  // namespace
