// Capture from several threads at once, frames announced from a driver thread of their own, injection beside the
// data handler and a reader draining the queue: for the ThreadSanitizer run.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <halvex/common/exceptions.hpp>

#include "capture_support.hpp"
#include "context_support.hpp"

namespace {
using namespace acquisition_test;
using halvex::acquisition::AcquisitionContext;
namespace fs = std::filesystem;

class CaptureConcurrency : public ContextTest {};

TEST_F(CaptureConcurrency, CapturesInjectionAndDriverThreadRunTogether)
{
    const auto a = control_for("A");
    const auto context = initialized_context(test_device_element("A", true), "A");
    ASSERT_TRUE(context);
    const auto folder = fs::temp_directory_path() / ("capture_concurrency_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    const auto image = folder / "frame.png";
    cv::imwrite(image.string(), cv::Mat(2, 2, CV_16UC1, cv::Scalar(5)));

    std::atomic<bool> done{false};
    // The driver: announces a frame for every trigger the captures send, in trigger order, as soon as the trigger
    // has handed out its id (as a camera counts the trigger before its frame can come).
    std::jthread driver([&](std::stop_token stop) {
        std::uint64_t announced = 0;
        while (a->wait_for_trigger_id(announced + 1, stop)) {
            ++announced;
            deliver(*a, announced, static_cast<std::uint16_t>(announced));
        }
    });
    std::atomic<int> measured{0};
    auto capturer = [&](bool queue) {
        int accepted = 0;
        while (accepted < 8) {
            std::shared_future<measurement_ptr> future;
            try {
                future = context->capture(queue);
            } catch (const halvex::common::exception_invalid_state&) {
                std::this_thread::yield();  // busy: the other thread's capture is pending
                continue;
            }
            ++accepted;
            // A failed capture fails the case with its text; thrown on this thread it would end the whole program.
            try {
                if (measurement_of(future)) {
                    ++measured;
                }
            } catch (const halvex::common::exception_base& failure) {
                ADD_FAILURE() << "capture " << accepted << (queue ? " (queued)" : "") << ": " << failure.pretty();
            } catch (const std::exception& failure) {
                ADD_FAILURE() << "capture " << accepted << (queue ? " (queued)" : "") << ": " << failure.what();
            }
        }
    };
    std::thread first(capturer, false);
    std::thread second(capturer, true);
    std::thread injector([&] {
        for (std::uint64_t id = 1000; id < 1010; ++id) {
            context->inject(id, {{"raw_A", image}});
        }
    });
    std::thread reader([&] {
        while (!done.load()) {
            context->get_next_measurement(10ms);
            context->get_measurement_queue_used();
        }
    });
    first.join();
    second.join();
    injector.join();
    done = true;
    driver.request_stop();
    driver.join();
    reader.join();
    EXPECT_EQ(measured.load(), 16);
    fs::remove_all(folder);
}

}  // namespace
