// Unpacking packed sensor data and copying stand-in buffers into images, on every memory route.
#include <halvex/mods/baumer/sensor_unpacking.hpp>

#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <bgapi2_sim.hpp>
#include <gtest/gtest.h>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/mods/baumer/baumer_thread_pool.hpp>

#include "baumer/sensor_copy.hpp"
#include "baumer_test_support.hpp"

namespace {
using namespace baumer_test;
using halvex::mods::baumer::packed_layout;
using halvex::mods::baumer::unpack_pixels;

// `count` is the number of pixels wanted and is not derived from the bytes, so a test can ask for
// an incomplete last group or for more than the bytes hold.
std::vector<std::uint16_t> unpacked(const std::vector<std::uint8_t>& bytes, packed_layout layout, std::size_t count,
                                    int jobs = 1)
{
    // Filled with a value that no 10 or 12 bit pixel can have, so a pixel the unpacking leaves
    // unwritten shows up in the comparison.
    std::vector<std::uint16_t> out(count, 0xFFFF);
    unpack_pixels(bytes.data(), bytes.size(), layout, out.data(), count, jobs);
    return out;
}

// Packed bytes and the pixels they must give; the length of `pixels` also decides how many are
// asked for.
struct Rule {
    const char* name;
    packed_layout layout;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint16_t> pixels;
};
class BaumerUnpackRules : public BaumerTest, public ::testing::WithParamInterface<Rule> {};

TEST_P(BaumerUnpackRules, GiveThePixels)
{
    // An incomplete last group is allowed. With 0x78 and 0x9A left, the third pixel is 0x78 plus
    // the low half of 0x9A as its top bits, 0xA78; with only one byte left it becomes 0.
    EXPECT_EQ(unpacked(GetParam().bytes, GetParam().layout, GetParam().pixels.size()), GetParam().pixels);
}

// Two 12 bit pixels share three bytes, and the middle byte gives its low half to the first and its
// high half to the second. For 0x12 0x34 0x56, least significant first puts the 4 on top of 0x12,
// giving 0x412, while most significant first puts it below, giving 0x124; the second pixel is
// 0x563 either way. The packed 10 bit layout takes two bits each from the middle byte: 0x30 adds 0
// to the first pixel and 3 to the second. In mono10p four pixels share five bytes, so 0xFF 0x03
// starts with 1023.
INSTANTIATE_TEST_SUITE_P(
    Groups, BaumerUnpackRules,
    ::testing::Values(
        Rule{"mono12_lsb", packed_layout::mono12_lsb_first, {0x12, 0x34, 0x56}, {0x412, 0x563}},
        Rule{"mono12_msb", packed_layout::mono12_msb_first, {0x12, 0x34, 0x56}, {0x124, 0x563}},
        Rule{"mono12_lsb_full", packed_layout::mono12_lsb_first, {0xFF, 0xFF, 0xFF}, {4095, 4095}},
        Rule{"mono12_msb_full", packed_layout::mono12_msb_first, {0xFF, 0xFF, 0xFF}, {4095, 4095}},
        Rule{"mono10p", packed_layout::mono10_lsb_first, {0xFF, 0x03, 0, 0, 0}, {1023, 0, 0, 0}},
        Rule{"mono10_packed", packed_layout::mono10_msb_first, {0x12, 0x30, 0x56}, {4 * 0x12, 4 * 0x56 + 3}},
        Rule{"odd_last_pixel_from_its_bytes",
             packed_layout::mono12_lsb_first,
             {0x12, 0x34, 0x56, 0x78, 0x9A},
             {0x412, 0x563, 0xA78}},
        Rule{"odd_last_pixel_without_bytes",
             packed_layout::mono12_msb_first,
             {0x12, 0x34, 0x56, 0x78},
             {0x124, 0x563, 0}},
        Rule{"mono10p_partial_group",
             packed_layout::mono10_lsb_first,
             {0, 0, 0, 0, 0, 0xFF, 0x03},
             {0, 0, 0, 0, 1023, 0}}),
    [](const auto& row) { return std::string(row.param.name); });

// Four 12 bit pixels are two full groups and need six bytes, so five are refused. Only the last
// pixel of an incomplete group may lack its bytes, as in the rows above.
TEST_F(BaumerTest, AShortPackedImageIsRefused)
{
    std::vector<std::uint16_t> out(4);
    const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5};
    EXPECT_THROW(unpack_pixels(bytes.data(), bytes.size(), packed_layout::mono12_lsb_first, out.data(), 4, 1),
                 halvex::common::exception_invalid_argument);
}

// The sensor's name matters for the 12 bit formats only, and there it outweighs the format's own
// name: both spellings give the same layout for CMV20000. For 10 bits the format alone decides.
TEST_F(BaumerTest, TheTwelveBitLayoutFollowsTheSensor)
{
    using halvex::mods::baumer::packed_layout_of;
    EXPECT_EQ(packed_layout_of("Mono12Packed", "CMV20000"), packed_layout::mono12_msb_first);
    EXPECT_EQ(packed_layout_of("Mono12p", "CMV20000"), packed_layout::mono12_msb_first);
    // The name is compared with its case, so the lower-case spelling counts as just another
    // sensor.
    EXPECT_EQ(packed_layout_of("Mono12Packed", "cmv20000"), packed_layout::mono12_lsb_first);
    EXPECT_EQ(packed_layout_of("Mono12Packed", "IMX174"), packed_layout::mono12_lsb_first);
    EXPECT_EQ(packed_layout_of("Mono10p", "CMV20000"), packed_layout::mono10_lsb_first);
    EXPECT_EQ(packed_layout_of("Mono10Packed", ""), packed_layout::mono10_msb_first);
    // Mono12 is not packed, so there is no layout to return.
    EXPECT_FALSE(packed_layout_of("Mono12", "IMX174"));
}

// The format drives the encoder and the layout the unpacking, so the two have to describe the same
// packing. The layout is given directly because packed_layout_of would also bring in the sensor.
struct RoundTrip {
    const char* format;
    packed_layout layout;
    unsigned bits;
};
class BaumerUnpackRoundTrip : public BaumerTest, public ::testing::WithParamInterface<RoundTrip> {};

// The result for one job is checked against the original pixels first, then serves as the
// reference for the runs with several jobs.
TEST_P(BaumerUnpackRoundTrip, FourJobsGiveWhatOneGivesAndThePixelsPacked)
{
    // The fixed seed gives the same pixels in every run, so a failure can be repeated.
    std::mt19937 random(7);
    // 997997 pixels leave one over in groups of two as well as in groups of four.
    std::vector<std::uint16_t> pixels(1001 * 997);  // odd: the last group is incomplete
    for (auto& pixel : pixels) {
        // Keeps only as many bits as the format can carry, for example 4095 as the mask for 12
        // bits; higher bits could not survive the round trip.
        pixel = static_cast<std::uint16_t>(random() & ((1u << GetParam().bits) - 1));
    }
    const auto bytes = bgapi2_sim::encode_pixels(pixels, GetParam().format);
    const auto one = unpacked(bytes, GetParam().layout, pixels.size(), 1);
    EXPECT_EQ(one, pixels);
    EXPECT_EQ(unpacked(bytes, GetParam().layout, pixels.size(), 4), one);
    // An equal split over seven jobs would be 142571 pixels each, an odd number that falls inside
    // a two-pixel group. The result must not show where the jobs meet.
    EXPECT_EQ(unpacked(bytes, GetParam().layout, pixels.size(), 7), one);
}

INSTANTIATE_TEST_SUITE_P(Formats, BaumerUnpackRoundTrip,
                         ::testing::Values(RoundTrip{"Mono12p", packed_layout::mono12_lsb_first, 12},
                                           RoundTrip{"Mono12Packed", packed_layout::mono12_msb_first, 12},
                                           RoundTrip{"Mono10p", packed_layout::mono10_lsb_first, 10},
                                           RoundTrip{"Mono10Packed", packed_layout::mono10_msb_first, 10}),
                         [](const auto& row) { return std::string(row.param.format); });

// With all four threads busy on frames, none is free for the inner jobs. The test finishes only if
// a waiting thread does not depend on another one to run them.
TEST_F(BaumerTest, ABusyPoolUnpackingFromItsOwnJobsFinishes)
{
    const auto pool = halvex::mods::baumer::getBaumerThreadPool();
    // The test needs as many frames as the pool has threads; if the pool's size changes, `frames`
    // and `results` have to change with it.
    ASSERT_EQ(pool->threadCount(), 4u);
    std::vector<std::uint16_t> pixels(640 * 480);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // Runs through each 12 bit value, 75 times over the 307200 pixels.
        pixels[i] = static_cast<std::uint16_t>(i % 4096);
    }
    const auto bytes = bgapi2_sim::encode_pixels(pixels, "Mono12p");
    std::vector<int> frames{0, 1, 2, 3};
    // Sized beforehand, so each job assigns to an element of its own and the outer vector never
    // moves while they run.
    std::vector<std::vector<std::uint16_t>> results(4);
    // Every pool thread waits for four jobs of its own on the same pool.
    halvex::common::runOnThreadPool(
        frames, [&](int frame) { results[frame] = unpacked(bytes, packed_layout::mono12_lsb_first, pixels.size(), 4); },
        pool, true);
    for (const auto& result : results) {
        EXPECT_EQ(result, pixels);
    }
}

TEST_F(BaumerTest, ThePoolIsMadeAgainAfterAShutDownJoinedIt)
{
    const auto first = halvex::mods::baumer::getBaumerThreadPool();
    EXPECT_EQ(first->getName(), "BaumerAcquisition");
    // As long as the pool has not been joined, repeated calls return the same one.
    EXPECT_EQ(halvex::mods::baumer::getBaumerThreadPool(), first);
    halvex::common::HalvexThreadPool::joinAllThreadPools();
    const auto second = halvex::mods::baumer::getBaumerThreadPool();
    EXPECT_NE(second, first);
    EXPECT_FALSE(second->isJoined());
    std::vector<std::uint16_t> out(2);
    const std::vector<std::uint8_t> bytes{0x12, 0x34, 0x56};
    // One group of three bytes is enough to show that unpacking works again after the pools were
    // joined.
    EXPECT_NO_THROW(unpack_pixels(bytes.data(), 3, packed_layout::mono12_lsb_first, out.data(), 2, 1));
}

/// A stand-in camera whose frames a test takes one by one; the buffers are kept until the test queues them.
class BaumerCopy : public BaumerTest {
protected:
    // Opens the camera and starts it in the given format. Buffers are added to the stream before
    // they are queued, and the handler is registered before acquisition starts, so no frame can
    // arrive unheard.
    void start(const std::string& format)
    {
        bgapi2_sim::build_world(world_of({camera("SN1")}));
        device = open_only_camera();
        device->GetDataStreams()->Refresh();
        stream = device->GetDataStreams()->begin()->second;
        stream->Open();
        for (auto& buffer : buffers) {
            stream->GetBufferList()->Add(&buffer);
            buffer.QueueBuffer();
        }
        // The handler only notes the buffer and does not queue it again, so the buffer stays out
        // of the camera's reach while the test reads it. There is room for one pointer, so frames
        // have to be taken one at a time.
        stream->RegisterNewBufferEventHandler(this, [](void* user, BGAPI2::Buffer* buffer) {
            auto* self = static_cast<BaumerCopy*>(user);
            {
                std::scoped_lock lock(self->mutex);
                self->taken = buffer;
            }
            self->arrived.notify_all();
        });
        device->GetRemoteNode("PixelFormat")->SetValue(format.c_str());
        // With the trigger on, a frame comes only when frame() executes the software trigger.
        device->GetRemoteNode("TriggerMode")->SetValue("On");
        stream->StartAcquisitionContinuous();
        device->GetRemoteNode("AcquisitionStart")->Execute();
    }
    void TearDown() override
    {
        // The stream is still null if the test never called start() or failed before reaching it.
        if (stream != nullptr) {
            stream->StopAcquisition();
            // The buffers are members of the fixture and outlive this call, so the stream has to
            // let go of them first: emptied from the queue, then revoked, then the stream closed.
            stream->GetBufferList()->DiscardAllBuffers();
            for (auto& buffer : buffers) {
                stream->GetBufferList()->RevokeBuffer(&buffer);
            }
            stream->Close();
        }
        // Comes last, because it releases the system list and resets the world that the stream
        // belongs to.
        BaumerTest::TearDown();
    }
    /// The next frame, held until the returned pointer gives it back.
    halvex::mods::baumer::buffer_ptr frame()
    {
        device->GetRemoteNode("TriggerSoftware")->Execute();
        // Locked only after the trigger, so the handler can store its buffer even if it runs
        // before this line. The predicate then finds a frame that arrived before the wait began.
        std::unique_lock lock(mutex);
        EXPECT_TRUE(arrived.wait_for(lock, patience, [&] { return taken != nullptr; }));
        // Clearing `taken` makes the next call wait for a new frame. If the wait ran out, the
        // failure is recorded and the returned pointer is null.
        return halvex::mods::baumer::buffer_ptr(std::exchange(taken, nullptr),
                                                &halvex::mods::baumer::types::buffer_deleter);
    }
    // Lets the same tests run with and without CUDA by asking which memory route is in use.
    static halvex::data::MemoryType expected_memory()
    {
        return halvex::common::cudaUse(false) ? halvex::data::CudaOptimized : halvex::data::Host;
    }

    BGAPI2::Device* device = nullptr;
    BGAPI2::DataStream* stream = nullptr;
    // Two, so that one can be held by a test while the other stays queued.
    BGAPI2::Buffer buffers[2];
    std::mutex mutex;  // guards taken
    std::condition_variable arrived;
    BGAPI2::Buffer* taken = nullptr;
};

TEST_F(BaumerCopy, PlainFormatsAreCopiedUnchanged)
{
    start("Mono12");
    auto buffer = frame();
    // Copies the 64 x 48 x 2 = 6144 bytes before the buffer goes to the code under test, so the
    // comparison does not depend on what happens to it there.
    const std::vector<std::uint8_t> payload(static_cast<const std::uint8_t*>(buffer->GetMemPtr()),
                                            static_cast<const std::uint8_t*>(buffer->GetMemPtr()) + 64 * 48 * 2);
    const auto image = std::dynamic_pointer_cast<halvex::data::GenericData<unsigned short>>(
        halvex::mods::baumer::copy_sensor_data<unsigned short>(std::move(buffer), true));
    // The cast also gives null for an image of another pixel type, so this checks the type as
    // well.
    ASSERT_NE(image, nullptr) << all_texts(log_);
    EXPECT_EQ(image->size()[0], 64u);  // columns, rows, channels
    EXPECT_EQ(image->size()[1], 48u);
    EXPECT_EQ(image->size()[2], 1u);
    EXPECT_EQ(image->getMemoryType(), expected_memory());
    EXPECT_TRUE(image->get_forceNoFragment());
    EXPECT_EQ(std::memcmp(image->get_const_anonymous(), payload.data(), payload.size()), 0);
    EXPECT_EQ(bgapi2_sim::status("SN1").queued, 1u);  // read, not taken: still held by the caller's pointer
    buffer.reset();
    // Resetting the pointer runs its deleter, which queues the buffer again and brings the count
    // back to two.
    EXPECT_EQ(bgapi2_sim::status("SN1").queued, 2u);
}

TEST_F(BaumerCopy, PackedFramesAreUnpackedByTheSensorsLayout)
{
    start("Mono12p");
    const auto image = std::dynamic_pointer_cast<halvex::data::GenericData<unsigned short>>(
        halvex::mods::baumer::copy_sensor_data_packed(frame(), false, "IMX174"));
    ASSERT_NE(image, nullptr) << all_texts(log_);
    EXPECT_EQ(image->getMemoryType(), expected_memory());
    const auto* values = static_cast<const std::uint16_t*>(image->get_const_anonymous());
    for (std::uint64_t i = 0; i < 64 * 48; ++i) {
        ASSERT_EQ(values[i], bgapi2_sim::pixel_value(1, i, 12)) << i;
    }
}

// Both copy routes have to answer a short payload with a null image and a log record instead of an
// exception.
TEST_F(BaumerCopy, AShortBufferGivesNoImage)
{
    start("Mono8");
    bgapi2_sim::inject_frame_fault("SN1", bgapi2_sim::frame_fault::short_payload, 2);
    EXPECT_EQ(halvex::mods::baumer::copy_sensor_data<unsigned char>(frame(), false), nullptr);
    EXPECT_EQ(count_text(log_, "Failed to create copy buffer."), 1u);
    device->GetRemoteNode("PixelFormat")->SetValue("Mono10p");
    EXPECT_EQ(halvex::mods::baumer::copy_sensor_data_packed(frame(), false, "IMX174"), nullptr);
    // The log keeps the record of the plain copy, so the packed one makes it two.
    EXPECT_EQ(count_text(log_, "Failed to create copy buffer."), 2u);
}

}  // namespace
