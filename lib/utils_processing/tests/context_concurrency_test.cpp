/*
 * Stresses one processing context shared by ten threads: eight apply fresh measurements, one
 * switches the capture mode and one sets and clears the white reference. A latch releases them
 * together, and the totals are checked once all have joined. The accepting product takes every
 * reference and leaves a cube in each mode, so a failed apply points to the context and not to the
 * data.
 */
#include <atomic>
#include <chrono>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/data/measurement.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/processing/processing_context.hpp>

#include "accepting_product.hpp"
#include "factory_test_support.hpp"
#include "reference_fixtures.hpp"

namespace {
using halvex::processing::ProcessingArguments;
using halvex::processing::ProcessingContext;
using namespace halvex::processing::testing;

// Eight threads apply one context while others change its arguments and its white reference.
TEST(ContextConcurrency, ApplyRacesArgumentAndReferenceChanges)
{
    const sandbox box;
    register_product<AcceptingProduct>("ACCEPTING");
    const auto calibration = std::make_shared<halvex::factory::Calibration>(
        halvex::test::calibration_document("<operation><mode name=\"Software\"><capability>PROCESSING_CUBE_RAW"
                                           "</capability></mode><mode name=\"Internal\"><capability>"
                                           "PROCESSING_SET_WHITE</capability></mode></operation>",
                                           "ACCEPTING"),
        "", "cal-id", box.root() / "cam", false, std::nullopt, std::nullopt);
    ProcessingContext context(calibration);
    // Builds a new measurement on each call, so the threads share only the context; its factory
    // file name repeats the "cal-id" given to the calibration.
    auto of_camera = [&](const char* name) {
        auto m = cube_measurement(box.cwd(), name, 1);
        m->setUniqueFactoryFilename("cal-id");
        m->setProductData(std::make_shared<halvex::data::ProductData>("Cam", "42"));
        return m;
    };

    constexpr int appliers = 8;
    // Counts the 8 appliers plus the two changing threads, so nobody starts before all 10 have
    // arrived.
    std::latch start(appliers + 2);
    std::atomic<int> applied{0};
    {
        // Declared in an inner block because the jthreads join when the vector is destroyed, which
        // makes the totals below final.
        std::vector<std::jthread> threads;
        for (int i = 0; i < appliers; ++i) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                for (int round = 0; round < 20; ++round) {
                    // Raw or Preview: both are possible whatever the other threads set.
                    if (context.apply(of_camera("m"))) {
                        ++applied;
                    }
                }
            });
        }
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int round = 0; round < 100; ++round) {
                context.set_arguments(ProcessingArguments(
                    round % 2 == 0 ? halvex::data::CaptureMode::Preview : halvex::data::CaptureMode::Cube_Raw, false));
            }
        });
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int round = 0; round < 50; ++round) {
                EXPECT_TRUE(context.set_white(of_camera("white")));
                context.clear_white();
            }
        });
    }
    EXPECT_EQ(applied.load(), appliers * 20);
    // 50 rounds of one set and one clear give 100, so the 100 argument changes must not count.
    EXPECT_EQ(context.get_ref_fingerprint(), 100U);
}

}  // namespace
