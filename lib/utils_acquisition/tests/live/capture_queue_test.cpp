// The measurement queue and injection over a scriptable camera "A" whose frames the test announces as
// spontaneous measurements.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/test/recording_sink.hpp>

#include "capture_support.hpp"
#include "context_access.hpp"
#include "context_support.hpp"

namespace {
using namespace acquisition_test;
using halvex::acquisition::AcquisitionContext;
namespace fs = std::filesystem;

// Every test gets a fresh context whose one device and primary is "A", so frame ids, sequence
// numbers and queue counts start from zero and can be checked as fixed numbers.
class MeasurementQueue : public ContextTest {
protected:
    void SetUp() override
    {
        ContextTest::SetUp();
        a_ = control_for("A");
        context_ = initialized_context(test_device_element("A", true), "A");
        ASSERT_TRUE(context_);
        context_->set_integration_time(0.01);
        // The process id keeps test processes that run side by side out of each other's folder.
        // Tests within one process reuse the same name, which works because TearDown removes the
        // folder each time.
        folder_ = fs::temp_directory_path() / ("capture_queue_" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override
    {
        // The fixture holds the context, so this destroys it before its files are deleted and
        // before the base class tears down.
        context_.reset();
        fs::remove_all(folder_);
        ContextTest::TearDown();
    }
    /// A 16-bit single-channel PNG of `value`.
    fs::path png(const std::string& name, std::uint16_t value) const
    {
        const auto path = folder_ / name;
        // Three rows by five columns, all of the same value. imwrite picks the format from the
        // file extension, so `name` has to end in .png; PNG is lossless at 16 bits, so 1234 is
        // read back as 1234.
        cv::imwrite(path.string(), cv::Mat(3, 5, CV_16UC1, cv::Scalar(value)));
        return path;
    }
    std::vector<std::uint64_t> queued_ids() const
    {
        std::vector<std::uint64_t> ids;
        // The zero timeout ends the loop at the first empty take. Taking consumes, so although the
        // method is const the context's queue is empty afterwards, and a second call would return
        // no ids.
        while (const auto taken = context_->get_next_measurement(0ms)) {
            ids.push_back((*taken)->getFrameID());
        }
        return ids;
    }

    std::shared_ptr<device_control> a_;
    std::shared_ptr<AcquisitionContext> context_;
    fs::path folder_;
};

TEST_F(MeasurementQueue, FullQueueKeepsTheOldestAndResizingKeepsTheOldestToo)
{
    halvex::test::scoped_recording_sink sink;
    EXPECT_EQ(context_->get_measurement_queue_size(), 5u);
    // Seven frames against a limit of five: ids 1 to 5 are queued, 6 and 7 are refused, which
    // gives the two "image queue full" messages awaited below.
    for (std::uint64_t id = 1; id <= 7; ++id) {
        deliver(*a_, id, static_cast<std::uint16_t>(id));
        // One at a time: the trigger queue has a limit of its own.
        ASSERT_TRUE(eventually([&] {
            // The name is padded by hand, for example 'Auto_000_0003' for id 3, so this holds for
            // one-digit ids only.
            return times_logged(sink,
                                "create measurement '" + std::string("Auto_000_000") + std::to_string(id) + "'") == 1;
        }));
    }
    // Waiting for both refusals first means that all seven frames have been dealt with when the
    // queue is counted.
    ASSERT_TRUE(eventually([&] { return times_logged(sink, "image queue full") == 2; }));
    EXPECT_EQ(context_->get_measurement_queue_used(), 5u);
    EXPECT_TRUE(context_->has_next_measurement());

    context_->set_measurement_queue_size(2);
    EXPECT_EQ(context_->get_measurement_queue_size(), 2u);
    // Shrinking from five to two discards 3, 4 and 5, the newest ones.
    EXPECT_EQ(queued_ids(), (std::vector<std::uint64_t>{1, 2}));
}

TEST_F(MeasurementQueue, FlushEmptiesTheQueueAndKeepsItsLimit)
{
    context_->set_measurement_queue_size(3);
    deliver(*a_, 1, 1);
    deliver(*a_, 2, 2);
    // Frames are processed after deliver returns. Flushing before both are queued would let a late
    // one slip in behind the flush and fail the emptiness check.
    ASSERT_TRUE(eventually([&] { return context_->get_measurement_queue_used() == 2; }));
    context_->flush_measurements();
    EXPECT_FALSE(context_->has_next_measurement());
    EXPECT_EQ(context_->get_measurement_queue_size(), 3u);
}

TEST_F(MeasurementQueue, WaitsForTheNextMeasurementUntilItsTimeout)
{
    auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(context_->get_next_measurement(100ms));
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 100ms);  // a timed wait ends no earlier, however loaded the machine
    EXPECT_LT(waited, 10s);    // only a wait that ignores its timeout gets here
    EXPECT_FALSE(context_->get_next_measurement(0ms));

    // Whether it comes before or during the take's wait, the delivery is what the take returns.
    std::thread late([&] { deliver(*a_, 1, 1); });
    started = std::chrono::steady_clock::now();
    const auto taken = context_->get_next_measurement(20s);
    // Joined before the assertion: ASSERT_TRUE leaves the function on failure, and destroying a
    // thread that is still joinable would terminate the whole process.
    late.join();
    ASSERT_TRUE(taken);
    EXPECT_EQ((*taken)->getFrameID(), 1u);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);  // woken, not timed out
}

TEST_F(MeasurementQueue, BandwidthIsTheSumOfTheDevices)
{
    EXPECT_EQ(context_->get_bandwidth(), 7u);
}

TEST_F(MeasurementQueue, InjectWithoutAnyFileDoesNothing)
{
    halvex::test::scoped_recording_sink sink;
    EXPECT_FALSE(context_->inject(3, {{"raw_A", folder_ / "absent.png"}, {"raw_B", folder_ / "gone.png"}}));
    EXPECT_EQ(times_logged(sink, "file does not exist"), 2u);
    // A call that injects nothing must not use up a sequence number; the first successful
    // injection gets 1.
    EXPECT_EQ(context_->get_session_info().sequence_no, 0u);
    EXPECT_FALSE(context_->has_next_measurement());
}

TEST_F(MeasurementQueue, InjectedPngBecomesASixteenBitMeasurement)
{
    ASSERT_TRUE(context_->inject(42, {{"raw_A", png("frame.png", 1234)}}));
    // No waiting is needed: inject has queued the measurement by the time it returns.
    const auto taken = context_->get_next_measurement(0ms);
    ASSERT_TRUE(taken);
    const auto& measurement = **taken;
    EXPECT_EQ(measurement.getFrameID(), 42u);
    // An injected measurement carries 1.0 here, not the 0.01 that SetUp gave the context.
    EXPECT_EQ(measurement.get_integrationTime(), 1.0);
    EXPECT_EQ(measurement.get_sequenceNo(), 1u);
    EXPECT_EQ(first_value(measurement, "raw_A"), 1234);
}

TEST_F(MeasurementQueue, InjectAnswersThePendingCaptureOfItsTriggerId)
{
    // The first capture of a fresh context waits for trigger id 1, so injecting under id 1
    // completes it. The image then goes to the future and not to the queue.
    const auto future = context_->capture(false);
    ASSERT_TRUE(context_->inject(1, {{"raw_A", png("frame.png", 77)}}));
    EXPECT_EQ(first_value(*measurement_of(future), "raw_A"), 77);
    EXPECT_FALSE(context_->has_next_measurement());
}

TEST_F(MeasurementQueue, InjectOfAnUnreadableFileRaisesTheConversionError)
{
    const auto path = folder_ / "text.png";
    // The temporary stream is destroyed at the end of this statement, which writes out and closes
    // the file before inject opens it.
    std::ofstream(path) << "no image";
    try {
        context_->inject(1, {{"raw_A", path}});
        ADD_FAILURE() << "accepted";
    } catch (const halvex::common::exception_cast_error& refused) {
        EXPECT_EQ(halvex::get_msgid(refused.message()), "Data to be casted is empty.");
    }
}

}  // namespace
