// The frame path on real threads against stand-in cameras, on every memory route: ids, capture times, the camera
// record and pixels, lost frames and their events, a full queue, software binning, statistics, contained failures
// and a link destroyed while its jobs wait.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <bgapi2_sim.hpp>
#include <gtest/gtest.h>

#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/profile_data.hpp>
#include <halvex/mods/baumer/sensor_unpacking.hpp>

#include "baumer_frame_support.hpp"

namespace {
using namespace baumer_test;
using halvex::data::GenericData;

/// Every pixel of an image of the library, whatever its element type.
std::vector<std::uint32_t> pixels_of(const std::shared_ptr<halvex::data::IData>& item)
{
    // Values are widened to 32 bits so that 8-bit images, 16-bit images and computed sums compare
    // as one type. A null item or another element type gives an empty vector, which fails against
    // a non-empty expectation instead of crashing.
    std::vector<std::uint32_t> out;
    if (const auto bytes = std::dynamic_pointer_cast<GenericData<unsigned char>>(item)) {
        const auto* p = static_cast<const unsigned char*>(bytes->get_const_anonymous());
        out.assign(p, p + bytes->length());
    } else if (const auto words = std::dynamic_pointer_cast<GenericData<unsigned short>>(item)) {
        const auto* p = static_cast<const unsigned short*>(words->get_const_anonymous());
        out.assign(p, p + words->length());
    }
    return out;
}

/// The stand-in's pattern for frame `frame_id` of `count` pixels.
std::vector<std::uint16_t> pattern(std::uint64_t frame_id, std::uint64_t count, unsigned bits)
{
    // The frame id goes into the values, so a test comparing pixels also notices a picture taken
    // from the wrong frame.
    std::vector<std::uint16_t> out(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        out[i] = bgapi2_sim::pixel_value(frame_id, i, bits);
    }
    return out;
}

// True once all announced buffers are queued at the camera again and no filled one waits for
// delivery. It polls because a job returns its buffer only after the frame has been delivered, so
// a single look right after the delivery could come too early.
bool buffers_back(const std::string& serial)
{
    return wait_for([&] {
        const auto s = bgapi2_sim::status(serial);
        return s.queued == s.announced && s.awaiting_delivery == 0;
    });
}

class BaumerFramePath : public BaumerTest {
protected:
    /// One camera "SN1" made by `adjust`, and a recorded link on `xml`, online.
    recorded_link& start(const std::string& xml, const std::function<void(bgapi2_sim::camera_spec&)>& adjust = {})
    {
        // `adjust` has to run before `build_world`, which makes the camera from the finished spec;
        // the link follows last, when there is something to find.
        auto spec = camera("SN1");
        if (adjust) {
            adjust(spec);
        }
        bgapi2_sim::build_world(world_of({spec}));
        cam_ = std::make_unique<recorded_link>(xml);
        // EXPECT and not ASSERT, because ASSERT returns without a value and cannot be used in a
        // function that returns a reference. A test therefore goes on after a failed start, with
        // the log printed here.
        EXPECT_TRUE(cam_->online(log_)) << all_texts(log_);
        return *cam_;
    }
    void TearDown() override
    {
        // Destroys the link before the base class cleans up. Left to the destructor, `cam_` would
        // outlive `TearDown` and its threads would still run during that clean-up.
        cam_.reset();
        BaumerTest::TearDown();
    }
    std::unique_ptr<recorded_link> cam_;
};

// ---- ids ----

class BaumerFrameIds : public BaumerFramePath, public ::testing::WithParamInterface<int> {};

// Run for cameras whose first frame is numbered 0 and 1. The link must number from 1 in both
// cases, so its correction is 1 - 0 = 1 for the first and 1 - 1 = 0 for the second.
TEST_P(BaumerFrameIds, CountFromOneAndMoveOnAfterAResume)
{
    const int first_id = GetParam();
    auto& cam = start(device_xml(), [&](auto& spec) { spec.frame_id_min = first_id; });
    ASSERT_TRUE(cam.trigger_and_collect(3));
    EXPECT_EQ(cam.link->frame_id_correction, 1 - first_id);

    // A resume restarts the camera's count; the link's ids go on from the last one.
    const auto resumed = cam.state->get_mutable_accessor()->running.set(true);
    // Setting `running` only requests the resume; the future becomes ready when it has been
    // carried out. Triggering earlier could still produce a frame of the old run.
    ASSERT_EQ(resumed.wait_for(patience), std::future_status::ready);
    ASSERT_TRUE(cam.trigger_and_collect(2));
    const auto calls = cam.frames->calls();
    std::vector<unsigned> ids;
    std::vector<std::uint64_t> recorded;
    for (const auto& call : calls) {
        ids.push_back(call.id);
        recorded.push_back(info_of(call.map)->frame_id);
    }
    EXPECT_EQ(ids, (std::vector<unsigned>{1, 2, 3, 4, 5}));
    EXPECT_EQ(recorded, (std::vector<std::uint64_t>{1, 2, 3, 1, 2}));  // the record keeps the run's own id
    // The offset is the last id before the resume. Run ids 1 and 2 plus 3 give the link ids 4 and
    // 5 seen above, while the records stay at 1 and 2.
    EXPECT_EQ(cam.state->get_accessor()->frame_id_offset, 3u);
}

INSTANTIATE_TEST_SUITE_P(FrameIdMin, BaumerFrameIds, ::testing::Values(0, 1),
                         [](const auto& row) { return "first_id_" + std::to_string(row.param); });

/// Where a frame made before a resume waits until the new run has started.
enum class held_at {
    // The camera has filled the buffer, but it has not been handed to the link yet.
    sdk_delivery,
    // The link has taken the frame into `buffer_queue`, but no pool thread has worked on it.
    frame_path_queue
};
class BaumerFrameOfAnEarlierRun : public BaumerFramePath, public ::testing::WithParamInterface<held_at> {};

// Three good frames, one held back, then a resume with the frame still waiting. Once let go, it
// must be reported as lost and must not disturb the numbering of the new run, wherever it waited.
TEST_P(BaumerFrameOfAnEarlierRun, IsLostAndTheNewRunKeepsItsIds)
{
    dropped_frames events;
    auto& cam = start(device_xml());
    ASSERT_TRUE(cam.trigger_and_collect(3));
    {
        // Filled only for the queue case. Its scope ends after the resume, so the blocked job runs
        // when the new run has begun, the moment this test is about.
        std::optional<pool_hold> pool;
        if (GetParam() == held_at::sdk_delivery) {
            bgapi2_sim::hold_delivery("SN1", true);
            cam.link->executeSoftwareTrigger();
            // Waits until the frame really sits at the holding point; resuming earlier might mean
            // that it was made in the new run and is no late frame at all.
            ASSERT_TRUE(wait_for([] { return bgapi2_sim::status("SN1").awaiting_delivery == 1; }));
        } else {
            pool.emplace();
            cam.link->executeSoftwareTrigger();
            ASSERT_TRUE(wait_for([&] { return cam.link->buffer_queue.size() == 1; }));
        }
        const auto resumed = cam.state->get_mutable_accessor()->running.set(true);
        ASSERT_EQ(resumed.wait_for(patience), std::future_status::ready);
        bgapi2_sim::hold_delivery("SN1", false);
    }
    // The lost frame is collected before new triggers are sent, which fixes its place as the
    // fourth call.
    ASSERT_TRUE(cam.frames->wait_for(4));
    // Four frames, because the late one was number 4 of its run: with the new offset of 3 it would
    // have become 7, the id that the fourth new frame gets. Fewer frames would not reveal the
    // clash.
    ASSERT_TRUE(cam.trigger_and_collect(4));

    const auto calls = cam.frames->calls();
    std::vector<unsigned> ids;
    for (const auto& call : calls) {
        ids.push_back(call.id);
    }
    // Numbered in the new run, the late frame would have repeated the id 7.
    EXPECT_EQ(ids, (std::vector<unsigned>{1, 2, 3, 0, 4, 5, 6, 7}));
    // An id of 0 with a time of -1 is how a lost frame is announced. The event below carries the
    // largest 64-bit number in place of an id, as the frame's own count belongs to a run that has
    // ended.
    EXPECT_EQ(calls[3].time, -1.0);
    EXPECT_EQ(events.events(),
              (std::vector<std::pair<std::string, std::uint64_t>>{{"Cam", std::numeric_limits<std::uint64_t>::max()}}));
    // The last frame's job takes the settings lock for its statistics before its buffer goes back.
    EXPECT_TRUE(buffers_back("SN1"));
    // Both fields are read under one accessor so that they belong together: 3 + 4 = 7, which shows
    // that the late frame did not move `last_frame_id`.
    const auto settings = cam.state->get_accessor();
    EXPECT_EQ(settings->frame_id_offset + settings->last_frame_id, 7u);
}

INSTANTIATE_TEST_SUITE_P(Waits, BaumerFrameOfAnEarlierRun,
                         ::testing::Values(held_at::sdk_delivery, held_at::frame_path_queue), [](const auto& row) {
                             return row.param == held_at::sdk_delivery ? "in_sdk_delivery" : "in_frame_path_queue";
                         });

// ---- capture times ----

struct TimeCase {
    const char* name;
    bool legacy;
};
class BaumerCaptureTime : public BaumerFramePath, public ::testing::WithParamInterface<TimeCase> {};

// Recomputes the capture time from the link's own synchronisation pair, a device tick and the host
// time belonging to it, and demands exact equality with the record.
TEST_P(BaumerCaptureTime, IsTheCamerasTickOnTheSynchronisedHostClock)
{
    const std::string legacy = GetParam().legacy ? property("TimeStampLegacyReadoutStart", "true") : "";
    auto& cam = start(device_xml(property("init_integrationTime", "250") + legacy));
    // One frame only, so `last_device_timestamp` in the settings is the stamp of the frame being
    // checked.
    ASSERT_TRUE(cam.trigger_and_collect(1));
    const auto info = info_of(cam.frames->calls().at(0).map);
    ASSERT_NE(info, nullptr);
    const auto settings = cam.state->get_accessor();
    // At 1,000,000,000 ticks per second this is 1000 ticks per microsecond, so a difference of
    // 2,500,000 ticks means 2500 us. The cast below cuts off fractions of a microsecond; rounding
    // instead could miss the exact comparison by one.
    const double ticks_per_us = static_cast<double>(settings->device_time_frequency) / 1e6;
    const auto delta = static_cast<double>(settings->last_device_timestamp - settings->sync_device_timestamp);
    auto expected = settings->sync_host_time +
                    std::chrono::microseconds(static_cast<std::int64_t>(delta / ticks_per_us));
    const double integration_ms = settings->integration_times.value().effective_integration_time.value();
    EXPECT_EQ(integration_ms, 2.5);  // 250 ms times the smallest factor
    if (GetParam().legacy) {
        // The 2.5 ms from above in microseconds. Only the legacy mode subtracts the exposure, to
        // get from its end back to its start.
        expected -= std::chrono::microseconds(2500);  // the camera stamps the end of the exposure
    }
    EXPECT_EQ(info->capture_time, expected);
}

INSTANTIATE_TEST_SUITE_P(Modes, BaumerCaptureTime,
                         ::testing::Values(TimeCase{"standard", false}, TimeCase{"legacy_readout_start", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- the record and the pixels ----

struct FormatCase {
    const char* name;
    const char* format;
    const char* sensor;
    // Depth noted in the record, which follows the storage: 8 or 16.
    std::uint8_t bit_depth;
    // Significant bits of the test pattern. Mono12 has 12 of them although its record says 16.
    unsigned bits;
    bool msb_first_on_wire;  ///< the stand-in's GigE layout read by a camera of another sensor
};
class BaumerFrameContent : public BaumerFramePath, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(BaumerFrameContent, RecordAndPixelsFollowTheBuffer)
{
    const FormatCase& row = GetParam();
    std::string xml = device_xml(property("init_pixelFormat", row.format), property("user_field", "bench 3"));
    // Cuts out the six characters of the default sensor name; the replacement may be longer, as
    // CMV20000 is.
    xml.replace(xml.find("IMX174"), 6, row.sensor);
    auto& cam = start(xml);
    // The first pass reads the temperature; the record carries it in whole degrees.
    ASSERT_TRUE(wait_for([&] { return cam.state->get_accessor()->temperature == 41.5; }));
    ASSERT_TRUE(cam.trigger_and_collect(1));
    const auto call = cam.frames->calls().at(0);
    ASSERT_EQ(call.map.size(), 2u);
    const auto info = info_of(call.map);
    ASSERT_NE(info, nullptr);
    const double effective = cam.state->get_accessor()->integration_times.value().effective_integration_time.value();
    // For a delivered frame the call's time is the effective integration time, not a clock
    // reading.
    EXPECT_EQ(call.time, effective);
    EXPECT_EQ(info->integration_time_ms, effective);
    EXPECT_EQ(info->gain, 1.5);
    EXPECT_EQ(info->bit_depth, row.bit_depth);
    // The measured 41.5 is cut off, not rounded, which would give 42.
    EXPECT_EQ(info->temperature, 41.0);
    EXPECT_EQ(info->width, 64u);
    EXPECT_EQ(info->height, 48u);
    EXPECT_EQ(info->sensor_type, row.sensor);
    EXPECT_EQ(info->driver_name, "Baumer2");
    EXPECT_EQ(info->user_field, "bench 3");
    EXPECT_EQ(info->averaged_frames, 1u);
    EXPECT_EQ(info->frame_id, 1u);
    EXPECT_EQ(info->pixel_format, row.format);
    EXPECT_FALSE(info->binning);

    const auto sent = pattern(1, 64 * 48, row.bits);
    std::vector<std::uint32_t> expected(sent.begin(), sent.end());
    if (row.msb_first_on_wire) {
        // Another sensor reads the 12-bit packing the other way round: the pixels differ from what was sent.
        const auto wire = bgapi2_sim::encode_pixels(sent, row.format);
        // The expected pixels come from running the library's own unpacker with the other layout
        // over the bytes as sent. This row thus checks which layout the link chooses for the
        // sensor, not the unpacking itself.
        std::vector<std::uint16_t> read(sent.size());
        halvex::mods::baumer::unpack_pixels(wire.data(), wire.size(),
                                            halvex::mods::baumer::packed_layout::mono12_lsb_first, read.data(),
                                            read.size(), 1);
        expected.assign(read.begin(), read.end());
        // Guards the row itself: if both layouts gave the same pixels, the comparison below could
        // not tell a right choice from a wrong one.
        EXPECT_NE(read, sent);
    }
    EXPECT_EQ(pixels_of(call.map.at("raw")), expected);
}

// The last two rows share the pixel format and differ in the sensor alone: CMV20000 gets back what
// was sent, while IMX174 reads the same packing the other way round.
INSTANTIATE_TEST_SUITE_P(
    Formats, BaumerFrameContent,
    ::testing::Values(FormatCase{"mono8", "Mono8", "IMX174", 8, 8, false},
                      FormatCase{"mono12", "Mono12", "IMX174", 16, 12, false},
                      FormatCase{"mono16", "Mono16", "IMX174", 16, 16, false},
                      FormatCase{"mono12p", "Mono12p", "IMX174", 16, 12, false},
                      FormatCase{"mono10p", "Mono10p", "IMX174", 16, 10, false},
                      FormatCase{"mono10_packed", "Mono10Packed", "IMX174", 16, 10, false},
                      FormatCase{"mono12_packed_cmv20000", "Mono12Packed", "CMV20000", 16, 12, false},
                      FormatCase{"mono12_packed_other_sensor", "Mono12Packed", "IMX174", 16, 12, true}),
    [](const auto& row) { return std::string(row.param.name); });

class BaumerProfiledFrames : public BaumerFramePath {
protected:
    // Profiling is switched on through the fixture's settings and not through the device node,
    // which stays at its defaults in the test below.
    std::string settings() const override { return property("enable_measurement_profiling", "true"); }
};

TEST_F(BaumerProfiledFrames, CarryTheReadoutAndTheLinksPoints)
{
    auto& cam = start(device_xml());
    ASSERT_TRUE(cam.trigger_and_collect(1));
    const auto call = cam.frames->calls().at(0);
    const auto profile = std::dynamic_pointer_cast<halvex::data::ProfileData>(call.map.at("profiling"));
    ASSERT_NE(profile, nullptr);
    EXPECT_EQ(profile->get_name(), "sensorReadoutTime");
    const auto steps = profile->steps();
    // The readout point comes first and bears the record's capture time, so it lies on the same
    // clock as the link's two points. Those may be equal, since both can fall into one clock step.
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].first, "sensorReadoutTime");
    EXPECT_EQ(steps[0].second, info_of(call.map)->capture_time);
    EXPECT_EQ(steps[1].first, "enter_BaumerDeviceLink");
    EXPECT_EQ(steps[2].first, "leave_BaumerDeviceLink");
    EXPECT_LE(steps[1].second, steps[2].second);
}

// ---- lost frames ----

struct LostCase {
    const char* name;
    bgapi2_sim::frame_fault fault;
    const char* line;  ///< logged for the lost frame (none for a payload that is no image)
};
class BaumerLostFrame : public BaumerFramePath, public ::testing::WithParamInterface<LostCase> {};

// The fault strikes the first of two frames. A lost frame is still announced, with an empty map,
// and it uses up its number: the event says 1 and the next good frame is 2.
TEST_P(BaumerLostFrame, IsAnnouncedAsLostWithAnEventAndTheNextFrameComes)
{
    dropped_frames events;
    auto& cam = start(device_xml());
    bgapi2_sim::inject_frame_fault("SN1", GetParam().fault);
    ASSERT_TRUE(cam.trigger_and_collect(2));
    const auto calls = cam.frames->calls();
    EXPECT_TRUE(calls[0].map.empty());
    EXPECT_EQ(calls[0].id, 0u);
    EXPECT_EQ(calls[0].time, -1.0);
    EXPECT_EQ(calls[1].id, 2u);
    EXPECT_FALSE(calls[1].map.empty());
    EXPECT_EQ(events.events(), (std::vector<std::pair<std::string, std::uint64_t>>{{"Cam", 1}}));
    // An empty `line` marks the row that expects no message, so there is nothing to count.
    if (*GetParam().line != '\0') {
        EXPECT_EQ(count_text(log_, GetParam().line), 1u);
    }
    // A lost frame must return its buffer as well; otherwise each loss would leave the camera with
    // one less to fill.
    EXPECT_TRUE(buffers_back("SN1"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BaumerLostFrame,
    ::testing::Values(LostCase{"incomplete", bgapi2_sim::frame_fault::incomplete,
                               "Problems with obtained image (image incomplete) on device Cam. Skipping this one."},
                      LostCase{"not_an_image", bgapi2_sim::frame_fault::non_image, ""},
                      LostCase{"short_buffer", bgapi2_sim::frame_fault::short_payload,
                               "Failed to create copy buffer."}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(BaumerFramePath, ABackwardTimestampLosesTheFrameAndReconnects)
{
    dropped_frames events;
    auto& cam = start(device_xml());
    // Two good frames come first, so that there is an earlier timestamp for the faulty one to fall
    // behind.
    ASSERT_TRUE(cam.trigger_and_collect(2));
    bgapi2_sim::inject_frame_fault("SN1", bgapi2_sim::frame_fault::backward_timestamp);
    cam.link->executeSoftwareTrigger();
    ASSERT_TRUE(cam.frames->wait_for(3));
    EXPECT_TRUE(cam.frames->calls()[2].map.empty());
    EXPECT_EQ(count_text(log_, "Detected timestamp corruption. Resetting device Cam."), 1u);
    // The first online line stems from `start`, the second from the reconnection. Waiting for it
    // matters, as a trigger sent during the reconnection could be lost.
    ASSERT_TRUE(wait_for([&] { return count_text(log_, "***    Cam => online    ***") == 2; })) << all_texts(log_);
    EXPECT_EQ(events.events(), (std::vector<std::pair<std::string, std::uint64_t>>{{"Cam", 3}}));
    // After the reconnection the frames come again, with a fresh timestamp reference.
    ASSERT_TRUE(cam.trigger_and_collect(1));
    EXPECT_FALSE(cam.frames->calls().back().map.empty());
}

// ---- a full queue ----

class BaumerBusyPool : public BaumerFramePath {
protected:
    std::string settings() const override
    {
        // Two pool threads and 14 buffers. The device node below refers to `test_buffer_count` by
        // name and raises its maximum to 20, so the 14 are not cut down.
        return property("device_acquisition_thread_count", "2") + property("test_buffer_count", "14");
    }
};

// With the pool blocked, 12 triggers fill the queue with 10 frames and the last 2 are refused. The
// 14 buffers are more than the 12 triggers need, so the queue is the limit and not a lack of
// buffers.
TEST_F(BaumerBusyPool, TheQueueRefusesPastTenAndGivesTheBuffersBack)
{
    auto& cam = start(
        device_xml(property("deviceBuffers_max", "20") + property("device_buffer_count_ref", "test_buffer_count")));
    ASSERT_EQ(bgapi2_sim::status("SN1").announced, 14u);
    {
        pool_hold hold;
        for (int i = 0; i < 12; ++i) {
            cam.link->executeSoftwareTrigger();
        }
        ASSERT_TRUE(wait_for([&] { return count_text(log_, "Frame buffer queue full! Dropped frame!") == 2; }));
        EXPECT_EQ(cam.link->buffer_queue.size(), 10u);
        EXPECT_EQ(cam.link->buffer_queue.refused(), 2u);
        // Refusal happens while frames are queued, with the pool standing still, so nothing has
        // been delivered up to here.
        EXPECT_EQ(cam.frames->size(), 0u);
    }
    // Leaving the block frees the pool. The ids must be exactly 1 to 10: frames 11 and 12 appear
    // neither under their numbers nor as lost frames with id 0.
    ASSERT_TRUE(cam.frames->wait_for(10));
    std::vector<unsigned> ids;
    for (const auto& call : cam.frames->calls()) {
        ids.push_back(call.id);
    }
    std::sort(ids.begin(), ids.end());  // the pool may deliver them in any order
    EXPECT_EQ(ids, (std::vector<unsigned>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Covers the two refused buffers as well as the ten processed ones.
    EXPECT_TRUE(buffers_back("SN1"));
}

// ---- software binning ----

struct BinCase {
    const char* name;
    std::uint64_t width;
    std::uint64_t height;
    const char* format;
    unsigned x;
    unsigned y;
    bool saturated;  ///< every pixel at its largest value
};
class BaumerSoftwareBinning : public BaumerFramePath, public ::testing::WithParamInterface<BinCase> {};

// Recomputes the binned image from the sent pixels with plain loops and compares it with the
// delivered one, including the sizes in the record.
TEST_P(BaumerSoftwareBinning, SumsWholeBlocksIntoSixteenBits)
{
    const BinCase& row = GetParam();
    auto& cam = start(device_xml(property("init_pixelFormat", row.format) +
                                 property("xBinningSW", std::to_string(row.x)) +
                                 property("yBinningSW", std::to_string(row.y))),
                      [&](auto& spec) {
                          spec.width = row.width;
                          spec.height = row.height;
                      });
    const bool eight = std::string(row.format) == "Mono8";
    const unsigned bits = eight ? 8 : 16;
    std::vector<std::uint16_t> sent = pattern(1, row.width * row.height, bits);
    // The fixed payload replaces the pattern and must be set before the trigger. In a 2x2 block it
    // sums to 4 * 65535 = 262140, which has to end up as 65535 and not wrap around.
    if (row.saturated) {
        sent.assign(sent.size(), 0xFFFF);
        bgapi2_sim::set_payload("SN1", bgapi2_sim::encode_pixels(sent, row.format));
    }
    ASSERT_TRUE(cam.trigger_and_collect(1));
    const auto call = cam.frames->calls().at(0);
    // Binned pixels are 16 bits wide even for a Mono8 camera, because a 2x2 block can already
    // reach 4 * 255 = 1020.
    const auto image = std::dynamic_pointer_cast<GenericData<unsigned short>>(call.map.at("raw"));
    ASSERT_NE(image, nullptr);
    // Integer division drops an incomplete block at the edge: 100 columns in threes give 33, and
    // column 99 is left out. The same holds for the rows.
    const std::uint64_t columns = row.width / row.x;
    const std::uint64_t rows = row.height / row.y;
    ASSERT_EQ(image->getColumns(), columns);
    ASSERT_EQ(image->getRows(), rows);
    const auto info = info_of(call.map);
    EXPECT_EQ(info->width, columns);
    EXPECT_EQ(info->height, rows);
    // The record keeps the depth of the camera's format, so binned Mono8 still says 8 although its
    // pixels are stored in 16 bits.
    EXPECT_EQ(info->bit_depth, eight ? 8 : 16);
    std::vector<std::uint32_t> expected(columns * rows);
    for (std::uint64_t v = 0; v < rows; ++v) {
        for (std::uint64_t u = 0; u < columns; ++u) {
            // Adds up in 32 bits and clips only at the end. For u = 1, v = 0 in the 3x3 row this
            // covers columns 3 to 5 of rows 0 to 2.
            std::uint32_t sum = 0;
            for (unsigned j = 0; j < row.y; ++j) {
                for (unsigned i = 0; i < row.x; ++i) {
                    sum += sent[(v * row.y + j) * row.width + u * row.x + i];
                }
            }
            expected[v * columns + u] = std::min<std::uint32_t>(sum, 65535);
        }
    }
    EXPECT_EQ(pixels_of(image), expected);
}

INSTANTIATE_TEST_SUITE_P(Blocks, BaumerSoftwareBinning,
                         ::testing::Values(BinCase{"full_frame_mono8_2x2", 2048, 1536, "Mono8", 2, 2, false},
                                           BinCase{"mono8_3x3_drops_the_remainder", 100, 100, "Mono8", 3, 3, false},
                                           BinCase{"mono16_2x2_saturates", 64, 48, "Mono16", 2, 2, true},
                                           BinCase{"mono16_4x1", 64, 48, "Mono16", 4, 1, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// ---- statistics ----

TEST_F(BaumerFramePath, EveryHundredthFrameReportsTheBitrate)
{
    auto& cam = start(device_xml());
    // The hundredth frame sets off the report; its number shows up in the line below in
    // hexadecimal, 0x64 = 100.
    ASSERT_TRUE(cam.trigger_and_collect(100));
    const double bitrate = std::stod(bgapi2_sim::feature_value("SN1/stream", "Bitrate"));
    char printed[32];
    // %G gives up to six significant digits, so the number is printed the same way before it is
    // looked for in the log.
    std::snprintf(printed, sizeof printed, "%G", bitrate);
    // The statistics follow the delivery: the lines first, then the settings.
    ASSERT_TRUE(wait_for([&] {
        // The settings hold the bitrate as a whole 32-bit number, hence the cast before comparing.
        return count_text(log_, "Cam trigger source: Software") == 1 &&
               cam.state->get_accessor()->bandwidth == static_cast<std::uint32_t>(bitrate);
    })) << all_texts(log_);
    EXPECT_EQ(
        count_text(log_, std::string("Cam stats:  BlockID: 0000000000000064 W: 64 H: 48 Bitrate: ") + printed + "bps"),
        1u)
        << all_texts(log_);
}

TEST_F(BaumerFramePath, TheAverageFrameRateCoversTheLastWindowOfIntervals)
{
    // Ticks of one microsecond, set before every frame and standing: 333333 us apart at a nominal 3 fps, however
    // late a trigger comes on a loaded machine.
    std::string xml = device_xml(property("init_fps", "3"));
    // The node's tick frequency is lowered to the 1,000,000 that the camera gets below; if the two
    // differed, the intervals would be converted with the wrong scale.
    xml.replace(xml.find("1000000000"), 10, "1000000");
    auto& cam = start(xml, [](auto& spec) { spec.tick_frequency = 1'000'000; });
    // 40 frames give 39 intervals, more than the 30 of the window (10 s * 3 fps), so the oldest
    // must have been dropped for the size to match.
    for (std::uint64_t frame = 0; frame < 40; ++frame) {
        bgapi2_sim::set_ticks("SN1", 1'000'000 + frame * 333'333, false);
        ASSERT_TRUE(cam.trigger_and_collect(1));
    }
    // Ten seconds at 3 fps; the intervals are guarded by the settings lock.
    ASSERT_TRUE(wait_for([&] {
        // Not read, but held: the accessor keeps the settings locked while the size is taken.
        const auto settings = cam.state->get_accessor();
        return cam.link->frame_intervals.size() == 30;
    })) << all_texts(log_);
    // 1,000,000 / 333,333 = 3.000003; the average comes from the camera's ticks and not from the
    // times at which the triggers were sent.
    EXPECT_NEAR(cam.state->get_accessor()->average_fps, 3.000003, 0.001);
}

// ---- failures inside a job ----

struct JobFailure {
    const char* name;
    std::string properties;
    std::uint64_t offset;
};
class BaumerFailingJob : public BaumerFramePath, public ::testing::WithParamInterface<JobFailure> {};

// A job that fails inside the pool must cost one frame and nothing more: the frame is announced as
// lost, its buffer goes back and the link stays online, with no reconnection as after a backward
// timestamp.
TEST_P(BaumerFailingJob, IsContainedAndReportsTheFrameLost)
{
    dropped_frames events;
    auto& cam = start(device_xml(GetParam().properties));
    // The temporary accessor is released at the end of this statement, so the settings are free
    // again when the frame is processed.
    cam.state->get_mutable_accessor()->frame_id_offset = GetParam().offset;
    ASSERT_TRUE(cam.trigger_and_collect(1));
    const auto call = cam.frames->calls().at(0);
    EXPECT_TRUE(call.map.empty());
    EXPECT_EQ(call.id, 0u);
    EXPECT_EQ(call.time, -1.0);
    EXPECT_EQ(events.events(), (std::vector<std::pair<std::string, std::uint64_t>>{{"Cam", 1}}));
    EXPECT_EQ(count_text(log_, "Failed to process a frame of device Cam; the frame is lost."), 1u);
    EXPECT_TRUE(buffers_back("SN1"));
    EXPECT_TRUE(cam.link->is_online());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, BaumerFailingJob,
    ::testing::Values(JobFailure{"id_beyond_32_bits", "", std::numeric_limits<std::uint32_t>::max() - 1},
                      JobFailure{"binning_factor_zero", property("xBinningSW", "2") + property("yBinningSW", "0"), 0}),
    [](const auto& row) { return std::string(row.param.name); });

// Three jobs wait in a blocked pool while the link is destroyed. The order is what counts: buffers
// back first, then the wait for the jobs, which find nothing left to deliver.
TEST_F(BaumerFramePath, ALinkDestroyedWhileItsJobsWaitGivesTheBuffersBackFirst)
{
    auto& cam = start(device_xml());
    auto frames = cam.frames;
    pool_hold hold;
    for (int i = 0; i < 3; ++i) {
        cam.link->executeSoftwareTrigger();
    }
    ASSERT_TRUE(wait_for([&] { return cam.link->buffer_queue.size() == 3; }));
    // Runs on a thread of its own because the destructor waits for the blocked jobs, and this
    // thread has to release them. Called here directly, it would wait for ever.
    std::thread destroyer([&] { cam.link.reset(); });
    // The tear-down gives the queued buffers back, then waits for the three jobs the pool still holds.
    ASSERT_TRUE(wait_for([&] { return bgapi2_sim::status("SN1").delivered == 0; }));
    // Released only after the delivered count has reached 0, which proves that the buffers went
    // back while the jobs were still waiting and not through them.
    hold.release();
    destroyer.join();
    EXPECT_EQ(frames->size(), 0u);  // nothing is delivered by a link that is going
    EXPECT_FALSE(bgapi2_sim::status("SN1").open);
}

}  // namespace
