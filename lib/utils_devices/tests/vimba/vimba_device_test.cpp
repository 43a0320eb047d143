// The Allied Vision device object as the acquisition sees it: ids, the frame store and its emptying, frame
// matching, the relayed setters, and construction without the vendor runtime.
#include <halvex/mods/vimba/vimba.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <vmbcpp_sim.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/types/cam_data_info.hpp>

#include "vimba_link_support.hpp"

namespace {
using namespace vimba_test;
using halvex::common::relayed_types::update_status;
using halvex::data::CamDataInfo;
using halvex::mods::vimba::Vimba;
using std::chrono::milliseconds;
namespace TriggerMode = halvex::data::TriggerMode;
using calls_t = std::vector<std::pair<std::uint64_t, double>>;

/// What the registered data callback received.
struct callback_log {
    std::mutex mutex;  // guards calls
    calls_t calls;
    // Hands out a copy taken under the lock, so a test can compare it while the callback may still
    // be adding calls.
    calls_t get()
    {
        std::scoped_lock lock(mutex);
        return calls;
    }
};

// Builds the smallest frame the tests need: one info record with nothing but its capture time set.
// The default key is the one under which the frame observer delivers its info record.
halvex::mods::frame_data_map frame_at(CamDataInfo::time_point captured, const std::string& key = "raw_info")
{
    auto info = std::make_shared<CamDataInfo>();
    info->capture_time = captured;
    return {{key, info}};
}

const auto now = [] { return CamDataInfo::time_point(std::chrono::system_clock::now()); };

// One row of the table below. The name becomes the test's suffix, so it must be unique and consist
// of letters, digits or underscores.
struct device_case {
    const char* name;
    std::function<void(Vimba&, callback_log&, log_watch&)> check;
};

class VimbaDevice : public VimbaLinkTest, public ::testing::WithParamInterface<device_case> {};

// A world without a camera: the link keeps searching, so every frame comes from the test.
TEST_P(VimbaDevice, BehavesAsTheAcquisitionExpects)
{
    vmbcpp_sim::build_world({});
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(device_xml().c_str()));
    // Shared with the callback, which may run on a thread of the device; the log therefore stays
    // valid for as long as the callback is stored.
    auto calls = std::make_shared<callback_log>();
    {
        Vimba cam(document.document_element());
        cam.registerDataCallback([calls](std::uint64_t id, double time) {
            std::scoped_lock lock(calls->mutex);
            calls->calls.emplace_back(id, time);
        });
        GetParam().check(cam, *calls, watch_);
    }
}

const device_case device_cases[] = {
    {"FreshIdsInEveryMode",
     [](Vimba& cam, callback_log&, log_watch& log) {
         // Without any received frame the block id and the offsets are 0, and the next id is 1.
         // The log line shows the parts it's made from.
         EXPECT_EQ(cam.get_NextTriggerID(), 1u);
         EXPECT_EQ(log.count("Cam next ID 1 blockID=0 blockOffsets=0"), 1u);
         for (const auto mode : cam.get_SupportedTriggerModes()) {
             (void)cam.set_TriggerMode(mode);
             // No frame comes back from a camera here, so the id doesn't advance between the modes
             // and stays 1 in each round.
             EXPECT_EQ(cam.trigger(), 1u) << mode;
         }
         // Compares the order as well as the content of the list.
         EXPECT_EQ(cam.get_SupportedTriggerModes(),
                   (std::vector<TriggerMode::TriggerMode>{TriggerMode::InternalClock, TriggerMode::Software,
                                                          TriggerMode::External}));
     }},
    {"TheFlushOrderEmptiesTheStoreSilently",
     [](Vimba& cam, callback_log& calls, log_watch&) {
         // An ordinary frame is stored and announced under its own id and time, which gives the
         // flush on the next line something to remove.
         cam.dataCallback_fromLink(frame_at(now()), 5, 1.0);
         // An empty map with the id 0xFFFFFFFF and the time -1 is the order to flush. It removes
         // frame 5 and isn't announced, so the callback log still holds one call.
         cam.dataCallback_fromLink({}, 0xFFFFFFFFu, -1.0);
         EXPECT_EQ(cam.get_availableFramesCount(), 0u);
         EXPECT_EQ(calls.get(), (calls_t{{5, 1.0}}));
     }},
    {"FrameZeroIsStoredAtTheEpoch",
     [](Vimba& cam, callback_log& calls, log_watch&) {
         // Id 0 is a special case: although the map is empty, the frame is stored and announced
         // with its time, unlike the empty frame with id 7 in the next case.
         cam.dataCallback_fromLink({}, 0, 3.5);
         EXPECT_EQ(cam.get_availableFramesCount(), 1u);
         EXPECT_EQ(calls.get(), (calls_t{{0, 3.5}}));
         // A limit of one nanosecond after the epoch is enough to drop the frame, which shows that
         // it was stored with a capture time of the epoch itself.
         cam.dropOldBuffers(CamDataInfo::time_point(std::chrono::nanoseconds(1)));
         EXPECT_EQ(cam.get_availableFramesCount(), 0u);
     }},
    {"AnEmptyFrameIsAnnouncedLost",
     [](Vimba& cam, callback_log& calls, log_watch& log) {
         // With an ordinary id, an empty map means a lost frame: nothing is stored, and the
         // callback gets id 0 and time -1 in place of 7 and 2.0. The real id survives only in the
         // log.
         cam.dataCallback_fromLink({}, 7, 2.0);
         EXPECT_EQ(cam.get_availableFramesCount(), 0u);
         EXPECT_EQ(calls.get(), (calls_t{{0, -1.0}}));
         EXPECT_EQ(log.count("Cam called with ID 7"), 1u);
     }},
    {"AFrameIsTakenOnceAndAnAbsentOneTimesOut",
     [](Vimba& cam, callback_log&, log_watch& log) {
         cam.dataCallback_fromLink(frame_at(now()), 3, 1.0);
         // Taking a frame removes it from the store. The second call, with a timeout of 0,
         // therefore finds nothing, returns an empty map and logs the timeout, while both calls
         // log the attempt.
         EXPECT_FALSE(cam.getData(3, 0).empty());
         EXPECT_TRUE(cam.getData(3, 0).empty());
         EXPECT_EQ(log.count("Cam polling data timeout"), 1u);
         EXPECT_EQ(log.count("Cam Obtaining image nr 3 from cache"), 2u);
     }},
    {"MatchingWithinOneFramePeriod",
     [](Vimba& cam, callback_log&, log_watch&) {
         // A single time is used throughout, so the distance to the frame is exactly 40 ms however
         // long the test takes.
         const auto target = now();
         cam.dataCallback_fromLink(frame_at(target - milliseconds(40)), 5, 1.0);
         (void)cam.set_FPS(10.0);  // 100 ms
         // At 10 frames per second the period is 100 ms. The frame lies 40 ms before the target,
         // within that period, so its id 5 and the distance 40 are returned.
         EXPECT_EQ(cam.findClosestTriggerToTimestamp(target, target + milliseconds(50)),
                   (std::pair<std::uint64_t, std::int64_t>{5, 40}));
         (void)cam.set_FPS(2000.0);  // 0 ms: nothing matches, the next id answers
         // At 2000 frames per second the period of 0.5 ms becomes 0 in whole milliseconds, so
         // frame 5 no longer matches. The answer falls back to the next trigger id, which is still
         // 1 because storing frame 5 didn't advance it.
         EXPECT_EQ(cam.findClosestTriggerToTimestamp(target, target + milliseconds(50)),
                   (std::pair<std::uint64_t, std::int64_t>{1, 0}));
     }},
    {"AFrameRateHasTheWidestLimits",
     [](Vimba& cam, callback_log&, log_watch&) {
         for (const double fps : {0.0, -5.0}) {
             (void)cam.set_FPS(fps);
             // The smallest positive normal double: zero and negative rates are raised to it, so
             // the stored rate stays above zero.
             EXPECT_EQ(cam.get_FPS(), 2.2250738585072014e-308) << fps;
         }
         (void)cam.set_FPS(1e9);
         // A very high rate is kept unchanged; no practical upper limit is applied at this level.
         EXPECT_EQ(cam.get_FPS(), 1e9);
     }},
    {"PixelFormatNames",
     [](Vimba& cam, callback_log&, log_watch& log) {
         // Older spellings are mapped to the names used inside the driver. Mono8 comes last on
         // purpose of the order: the refused names below are checked against it as the remaining
         // value.
         for (const auto& [given, stored] : std::vector<std::pair<std::string, std::string>>{
                  {"Mono12Packed", "Mono12p"}, {"MULTI10P", "Mono10p"}, {"MULTI14", "Mono14"}, {"Mono8", "Mono8"}}) {
             (void)cam.set_pixelFormat(given);
             EXPECT_EQ(cam.get_pixelFormat(), stored) << given;
         }
         // Names are case-sensitive, as "mono8" shows. A refused name throws, is logged once and
         // leaves the stored format as it was.
         for (const char* refused : {"Mono14p", "mono8", "Mono14Packed"}) {
             EXPECT_THROW((void)cam.set_pixelFormat(refused), halvex::common::exception_invalid_value) << refused;
             EXPECT_EQ(cam.get_pixelFormat(), "Mono8");
             EXPECT_EQ(log.count("Unknown or unsupported pixel format '" + std::string(refused) + "' on device Cam"),
                       1u);
         }
     }},
    {"BinningIsNoSetter",
     [](Vimba& cam, callback_log&, log_watch&) {
         // The answer is ready without waiting and says done, yet get_binning() still returns
         // false: the request is acknowledged but changes nothing.
         const auto answer = cam.set_binning(true);
         ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
         EXPECT_EQ(answer.get(), update_status::done);
         EXPECT_FALSE(cam.get_binning());
     }},
    {"RunningEmptiesTheStore",
     [](Vimba& cam, callback_log&, log_watch&) {
         // Both starting and stopping empty the store, so each round puts in a new frame first.
         for (const bool run : {true, false}) {
             cam.dataCallback_fromLink(frame_at(now()), 4, 1.0);
             (void)cam.set_Run(run);
             EXPECT_EQ(cam.get_availableFramesCount(), 0u) << run;
             EXPECT_EQ(cam.get_Run(), run);
         }
     }},
    {"FixedAnswers",
     [](Vimba& cam, callback_log&, log_watch& log) {
         // Not its own: the device interface's answers.
         EXPECT_EQ(cam.get_driver_queue_size(), 1u);
         EXPECT_EQ(cam.get_hardware_queue_used(), 0u);
         EXPECT_EQ(cam.get_Plugin(), "VIMBA");
         EXPECT_EQ(cam.get_ID(), "cam0");
         EXPECT_FALSE(cam.get_IsBusy());
         EXPECT_FALSE(cam.get_IsAvailable());  // no camera found
         cam.setNode(1, true);
         // The counts cover the calls above: one setNode() and one get_IsBusy(), each logging its
         // line once.
         EXPECT_EQ(log.count("Vimba::setNode() not implemented"), 1u);
         EXPECT_EQ(log.count("Vimba::get_IsBusy() not implemented"), 1u);
     }},
};

INSTANTIATE_TEST_SUITE_P(Cases, VimbaDevice, ::testing::ValuesIn(device_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Unlike the other tests here, this one builds no simulated world before asking for a device, and
// generate() has to throw instead of returning an object.
TEST_F(VimbaLinkTest, WithoutTheRuntimeNoDeviceIsMade)
{
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(device_xml().c_str()));
    EXPECT_THROW(Vimba::generate(document.document_element()), halvex::common::exception_hardware_malfunction);
    EXPECT_GE(watch_.count("Failed to initialize device node."), 1u);
    EXPECT_GE(watch_.count("Error creating device node."), 1u);
    // No startup and no worker line show that the failure comes before the vendor API is started
    // and before the device's worker runs.
    EXPECT_EQ(vmbcpp_sim::startups(), 0);
    EXPECT_EQ(watch_.count("Cam worker started."), 0u);
}

}  // namespace
