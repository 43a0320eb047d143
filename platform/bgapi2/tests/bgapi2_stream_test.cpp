// The stand-in's data streams on real threads: buffers in their four states, triggers, frame content and faults,
// and closing while a handler runs.
#include <bgapi2_genicam.hpp>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <bgapi2_sim.hpp>
#include <gtest/gtest.h>

#include <halvex/test/thread_gate.hpp>

#include "sim_world.hpp"

namespace {
using namespace sim_test;
namespace E = BGAPI2::Exceptions;

/// One open camera with an open stream of `count` queued buffers, acquiring in software-trigger mode.
class SimStream : public SimWorld {
protected:
    // Tests register their handler after this returns. That loses no frame, because the camera is
    // in trigger mode and makes none until a test triggers it.
    void start(bgapi2_sim::camera_spec spec = camera("SN1"), int count = 5)
    {
        bgapi2_sim::build_world(world_of({spec}));
        device = open_camera("SN1");
        BGAPI2::DataStreamList* streams = device->GetDataStreams();
        streams->Refresh();
        stream = streams->begin()->second;
        stream->Open();
        // The fixture owns the buffers and the stream's list gets plain pointers, so each must
        // stay alive until it is revoked or the stream is closed.
        for (int i = 0; i < count; ++i) {
            buffers.push_back(std::make_unique<BGAPI2::Buffer>());
            stream->GetBufferList()->Add(buffers.back().get());
        }
        for (auto& [id, buffer] : *stream->GetBufferList()) {
            buffer->QueueBuffer();
        }
        // Trigger mode is set before AcquisitionStart, since a free-running camera would add
        // frames and upset the ids and counts the tests expect.
        device->GetRemoteNode("TriggerMode")->SetValue("On");
        device->GetRemoteNode("TriggerSource")->SetValue("Software");
        stream->StartAcquisitionContinuous();
        device->GetRemoteNode("AcquisitionStart")->Execute();
    }
    void TearDown() override
    {
        // A test may have closed the stream itself, or failed before opening it; both cases skip
        // this block. Buffers are discarded before they are revoked because RevokeBuffer throws
        // for one that is still queued.
        if (stream != nullptr && stream->IsOpen()) {
            stream->StopAcquisition();
            stream->GetBufferList()->DiscardAllBuffers();
            for (auto& buffer : buffers) {
                stream->GetBufferList()->RevokeBuffer(buffer.get());
            }
            stream->Close();
        }
        buffers.clear();
        // The base class goes last: it releases the system list, through which the device and
        // stream pointers were obtained.
        SimWorld::TearDown();
    }
    void trigger() { device->GetRemoteNode("TriggerSoftware")->Execute(); }

    BGAPI2::Device* device = nullptr;
    BGAPI2::DataStream* stream = nullptr;
    std::vector<std::unique_ptr<BGAPI2::Buffer>> buffers;
    delivery_log log;            // queues every buffer again
    delivery_log keeper{false};  // keeps them
};

TEST_F(SimStream, HundredTriggeredFramesCirculateFiveBuffers)
{
    start();
    stream->RegisterNewBufferEventHandler(&log, &delivery_log::handler);
    for (std::size_t i = 1; i <= 100; ++i) {
        // The handler records the frame and queues its buffer again under one lock, and wait_for
        // takes the same lock. When it returns, the buffer is back in the queue, so five buffers
        // suffice for 100 frames and the final counts are stable.
        trigger();
        ASSERT_TRUE(log.wait_for(i));
    }
    std::vector<std::uint64_t> expected;
    for (std::uint64_t id = 1; id <= 100; ++id) {
        expected.push_back(id);
    }
    EXPECT_EQ(log.ids(), expected);
    const auto stamps = log.stamps();
    EXPECT_TRUE(std::is_sorted(stamps.begin(), stamps.end()));
    const auto status = bgapi2_sim::status("SN1");
    EXPECT_EQ(status.frames, 100u);
    EXPECT_EQ(status.skipped, 0u);
    BGAPI2::BufferList* list = stream->GetBufferList();
    EXPECT_EQ(list->GetAnnouncedCount(), 5u);
    EXPECT_EQ(list->GetQueuedCount(), 5u);  // the handler queued every buffer again
    EXPECT_EQ(list->GetAwaitDeliveryCount(), 0u);
}

TEST_F(SimStream, HeldDeliveryAndKeptBuffersShowInTheCounts)
{
    start(camera("SN1"), 3);
    device->RegisterDeviceEvent(BGAPI2::Events::EVENTMODE_POLLING);
    stream->RegisterNewBufferEventHandler(&keeper, &delivery_log::handler);
    // With delivery held, filled buffers pile up before the handler: two triggers on three buffers
    // leave two awaiting delivery and one queued. The counts are read without waiting, so a
    // trigger has to fill its buffer before it returns.
    bgapi2_sim::hold_delivery("SN1", true);
    trigger();
    trigger();
    BGAPI2::BufferList* list = stream->GetBufferList();
    EXPECT_EQ(list->GetAwaitDeliveryCount(), 2u);
    EXPECT_EQ(list->GetQueuedCount(), 1u);
    bgapi2_sim::hold_delivery("SN1", false);
    ASSERT_TRUE(keeper.wait_for(2));
    trigger();
    ASSERT_TRUE(keeper.wait_for(3));
    // The keeper never queues a buffer again, so after the third frame all three are with the test
    // and the queue is empty.
    EXPECT_EQ(list->GetDeliveredCount(), 3u);
    EXPECT_EQ(list->GetQueuedCount(), 0u);

    trigger();  // no buffer left: the frame is skipped and reported
    BGAPI2::Events::DeviceEvent event;
    ASSERT_TRUE(device->GetDeviceEvent(&event, 1000));
    EXPECT_STREQ(event.GetName().get(), "TriggerSkipped");
    EXPECT_EQ(bgapi2_sim::status("SN1").skipped, 1u);
    // A kept buffer is queued by hand to put it into the state in which revoking is refused.
    buffers.front()->QueueBuffer();
    EXPECT_THROW(list->RevokeBuffer(buffers.front().get()), E::ResourceInUseException);  // queued
}

TEST_F(SimStream, FreeRunAndLineTriggersMakeFrames)
{
    start();
    stream->RegisterNewBufferEventHandler(&log, &delivery_log::handler);
    device->GetRemoteNode("TriggerSource")->SetValue("Line1");
    // The wrong line fires first, so if it made a frame, the status below would count two instead
    // of one.
    bgapi2_sim::line_trigger("SN1", "Line0");  // not the trigger line
    bgapi2_sim::line_trigger("SN1", "Line1");
    ASSERT_TRUE(log.wait_for(1));
    EXPECT_EQ(bgapi2_sim::status("SN1").frames, 1u);

    // The rate is set before free run begins. At 200 frames per second one comes every 5 ms, and
    // the wait for six covers the line-triggered frame plus five of these.
    device->GetRemoteNode("AcquisitionFrameRate")->SetDouble(200.0);
    device->GetRemoteNode("TriggerMode")->SetValue("Off");
    EXPECT_TRUE(log.wait_for(6));
    // TearDown stops the still open stream once more, so a second StopAcquisition has to be
    // accepted.
    stream->StopAcquisition();
}

// The depth stands beside the name because formats of equal depth differ in layout: Mono10,
// Mono10p and Mono10Packed all carry 10-bit samples.
struct FormatCase {
    const char* format;
    unsigned bits;
};
// SimStream is already a gtest fixture, so only the parameter interface is added; TestWithParam
// would bring in a second Test base.
class SimStreamFormats : public SimStream, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(SimStreamFormats, FramesHoldThePatternInTheFormatsLayout)
{
    auto spec = camera("SN1");
    spec.frame_id_min = 0;
    start(spec);
    // The keeper leaves the buffer out of the queue, so no later frame can overwrite it while its
    // bytes are compared.
    stream->RegisterNewBufferEventHandler(&keeper, &delivery_log::handler);
    device->GetRemoteNode("PixelFormat")->SetValue(GetParam().format);
    device->GetRemoteNode("BinningHorizontal")->SetInt(2);
    trigger();
    ASSERT_TRUE(keeper.wait_for(1));
    BGAPI2::Buffer* buffer = keeper.last();
    EXPECT_EQ(buffer->GetFrameID(), 0u);
    EXPECT_EQ(buffer->GetNodeList()->GetNode("FrameIDMin")->GetInt(), 0);
    EXPECT_EQ(buffer->GetWidth(), 32u);
    EXPECT_EQ(buffer->GetHeight(), 48u);
    EXPECT_STREQ(buffer->GetPixelFormat().get(), GetParam().format);
    std::vector<std::uint16_t> pixels(32 * 48);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = bgapi2_sim::pixel_value(0, i, GetParam().bits);
    }
    const auto expected = bgapi2_sim::encode_pixels(pixels, GetParam().format);
    // This must stay an ASSERT: memcmp below reads expected.size() bytes from the buffer. For the
    // 1536 pixels that is 1536 bytes in Mono8, 1920 in Mono10p and 2304 in Mono12p.
    ASSERT_EQ(buffer->GetSizeFilled(), expected.size());
    EXPECT_EQ(static_cast<std::int64_t>(expected.size()), device->GetRemoteNode("PayloadSize")->GetInt());
    EXPECT_EQ(std::memcmp(buffer->GetMemPtr(), expected.data(), expected.size()), 0);
    buffer->QueueBuffer();
}

INSTANTIATE_TEST_SUITE_P(All, SimStreamFormats,
                         ::testing::Values(FormatCase{"Mono8", 8}, FormatCase{"Mono10", 10}, FormatCase{"Mono12", 12},
                                           FormatCase{"Mono14", 14}, FormatCase{"Mono16", 16},
                                           FormatCase{"Mono10p", 10}, FormatCase{"Mono12p", 12},
                                           FormatCase{"Mono10Packed", 10}, FormatCase{"Mono12Packed", 12}),
                         [](const auto& row) { return std::string(row.param.format); });

TEST_F(SimStream, FrameFaultsMarkTheirFrames)
{
    start();
    stream->RegisterNewBufferEventHandler(&log, &delivery_log::handler);
    struct Seen {
        bool incomplete;
        std::string payload;
        std::uint64_t filled;
    };
    std::vector<Seen> seen;
    // Here n is the total number of frames so far, and frame n lands in seen[n - 1]. The values
    // are copied at once because the handler has already queued the buffer again and a later
    // trigger may refill it.
    auto take = [&](std::size_t n) {
        trigger();
        ASSERT_TRUE(log.wait_for(n));
        BGAPI2::Buffer* b = log.last();
        seen.push_back({b->GetIsIncomplete(), b->GetPayloadType().get(), b->GetSizeFilled()});
    };
    take(1);
    // An injected fault strikes the next frame only, so each injection is followed by a single
    // take.
    bgapi2_sim::inject_frame_fault("SN1", bgapi2_sim::frame_fault::incomplete);
    take(2);
    bgapi2_sim::inject_frame_fault("SN1", bgapi2_sim::frame_fault::non_image);
    take(3);
    bgapi2_sim::inject_frame_fault("SN1", bgapi2_sim::frame_fault::short_payload);
    take(4);
    bgapi2_sim::inject_frame_fault("SN1", bgapi2_sim::frame_fault::backward_timestamp);
    take(5);
    take(6);
    EXPECT_TRUE(seen[1].incomplete);
    EXPECT_EQ(seen[2].payload, "Chunk");
    EXPECT_EQ(seen[3].filled, seen[0].filled / 2);
    const auto stamps = log.stamps();
    // Frame 5 is stamped earlier than frame 4. Frame 6 is compared with frame 4, not with frame 5,
    // to show that the clock itself did not go back.
    EXPECT_LT(stamps[4], stamps[3]);
    EXPECT_GE(stamps[5], stamps[3]);
    EXPECT_FALSE(seen[5 - 1].incomplete);
}

TEST_F(SimStream, CloseWaitsForARunningHandler)
{
    start();
    // State shared by the test and the delivery thread. It lives on the test's stack, which is
    // enough because the stream is closed and the closer joined before the test ends.
    struct Blocking {
        halvex::test::Gate entered;
        halvex::test::Gate release;
        std::atomic<bool> finished{false};
        std::atomic<bool> close_refused{false};
        BGAPI2::DataStream* stream = nullptr;
    } blocking;
    blocking.stream = stream;
    stream->RegisterNewBufferEventHandler(&blocking, [](void* user, BGAPI2::Buffer* buffer) {
        auto* self = static_cast<Blocking*>(user);
        try {
            // A close that waits for running handlers would wait for itself here, so it has to be
            // refused with an exception, which is caught and noted.
            self->stream->Close();
        } catch (const E::ErrorException&) {
            self->close_refused = true;
        }
        self->entered.open();
        self->release.wait();
        buffer->QueueBuffer();
        // Set as the handler's last step, so that seeing it after Close() proves the whole handler
        // was waited for, the queueing included.
        self->finished = true;
    });
    trigger();
    blocking.entered.wait();
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        stream->Close();
        closed = true;
        EXPECT_TRUE(blocking.finished);
    });
    // The closer may or may not have reached Close() by now; the expectations hold in either
    // order.
    blocking.release.open();
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_TRUE(blocking.close_refused);
    // Closing does not remove the stream from its device's list, and the closed handle can still
    // name its parent.
    EXPECT_EQ(stream->GetParent()->GetDataStreams()->size(), 1u);
}

}  // namespace
