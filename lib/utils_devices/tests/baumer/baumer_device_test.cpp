// The camera object the acquisition sees: trigger ids, frames filed and announced, frame matching and taking, and
// setters that relay their values to the link.
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <bgapi2_sim.hpp>
#include <gtest/gtest.h>

#include <halvex/mods/baumer/baumer2.hpp>

#include "baumer_frame_support.hpp"

namespace baumer_device_test {
namespace {
using namespace baumer_test;
using halvex::common::relayed_types::update_status;
using halvex::data::CamDataInfo;
using halvex::mods::baumer::Baumer2;
namespace TriggerMode = halvex::data::TriggerMode;
using std::chrono::milliseconds;

/// The data callback's calls: (frame id, time).
class announcements {
public:
    // The lock is needed because the data callback can run on another thread while the test reads
    // the list.
    void add(std::uint64_t id, double time)
    {
        std::scoped_lock lock(mutex_);
        calls_.emplace_back(id, time);
    }
    std::vector<std::pair<std::uint64_t, double>> calls() const
    {
        // Returns a copy made under the lock, so a test can compare it while further calls are
        // added.
        std::scoped_lock lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;  // guards calls_
    std::vector<std::pair<std::uint64_t, double>> calls_;
};

/// A Baumer2 device of `xml` made through `generate`, its callback recorded.
struct device_fixture {
    // Owns the device; `cam` is only a typed view of the same object and is valid as long as this
    // handle is.
    std::shared_ptr<halvex::mods::IDevice> handle;
    Baumer2* cam = nullptr;
    // Declared after `handle`, so it is destroyed first. The callback therefore holds its own
    // shared pointer, which keeps the list alive for calls made while the device is going away.
    std::shared_ptr<announcements> calls = std::make_shared<announcements>();

    explicit device_fixture(const std::string& xml)
    {
        pugi::xml_document document;
        EXPECT_TRUE(document.load_string(xml.c_str()));
        handle = Baumer2::generate(document.document_element());
        // Stays null when generate gave no Baumer2; the tests check for that before they use the
        // device.
        cam = dynamic_cast<Baumer2*>(handle.get());
        if (cam != nullptr) {
            cam->registerDataCallback([calls = calls](std::uint64_t id, double time) { calls->add(id, time); });
        }
    }
    bool online(const halvex::test::scoped_recording_sink& log) const
    {
        // Availability alone is not enough: the log line shows that the link has finished going
        // online, so a check does not race the first settings.
        return wait_for([&] { return cam->get_IsAvailable() && count_text(log, "***    Cam => online    ***") > 0; });
    }
};

/// A frame map holding only the camera record, captured at `captured`.
halvex::mods::frame_data_map frame_at(CamDataInfo::time_point captured, const std::string& key = "raw_info")
{
    // With a key other than "raw_info" the device does not find the record, which is how a frame
    // without a capture time is made.
    auto info = std::make_shared<CamDataInfo>();
    info->capture_time = captured;
    return {{key, info}};
}

bool answered(const halvex::mods::setter_result& future)
{
    return future.wait_for(patience) == std::future_status::ready;
}

std::size_t software_triggers()
{
    std::size_t count = 0;
    for (const auto& write : bgapi2_sim::feature_writes("SN1")) {
        count += write.feature == "TriggerSoftware" ? 1 : 0;
    }
    return count;
}

// One behaviour: the two texts go to device_xml for the device's configuration, and `check` runs
// once the device is online.
struct DeviceCase {
    const char* name;
    std::string properties;
    std::string node_properties;
    std::function<void(device_fixture&, const halvex::test::scoped_recording_sink&)> check;
};
class BaumerDevice : public BaumerTest, public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(BaumerDevice, BehavesAsTheAcquisitionExpects)
{
    // Each row gets a new world and a new device, so frame ids, stored frames and announcements
    // never carry over from another row.
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    device_fixture device(device_xml(GetParam().properties, GetParam().node_properties));
    ASSERT_NE(device.cam, nullptr);
    ASSERT_TRUE(device.online(log_)) << all_texts(log_);
    GetParam().check(device, log_);
}

const auto now = [] { return CamDataInfo::time_point(std::chrono::system_clock::now()); };

const DeviceCase device_cases[] = {
    {"a_fresh_device_counts_from_one", "", "", [](auto& d, const auto&) { EXPECT_EQ(d.cam->get_NextTriggerID(), 1u); }},
    {"triggers_before_any_frame_count_on", "", "",
     [](auto& d, const auto&) {
         // Holding delivery back keeps frames from arriving between the calls. With `next` at 1
         // the triggers return 1 and 2, while get_NextTriggerID still says 1.
         bgapi2_sim::hold_delivery("SN1", true);
         const auto next = d.cam->get_NextTriggerID();
         EXPECT_EQ(d.cam->trigger(), next);
         EXPECT_EQ(d.cam->trigger(), next + 1);
         EXPECT_EQ(d.cam->get_NextTriggerID(), next);  // triggers not yet delivered are not counted
     }},
    {"no_software_trigger_outside_the_software_mode", "", "",
     [](auto& d, const auto&) {
         for (const auto mode : {TriggerMode::External, TriggerMode::InternalClock, TriggerMode::Free}) {
             (void)d.cam->set_TriggerMode(mode);
             // Taken after the mode change, so only writes made by the trigger itself can raise
             // the count.
             const auto sent = software_triggers();
             EXPECT_EQ(d.cam->trigger(), 0u) << mode;
             EXPECT_EQ(software_triggers(), sent) << mode;
         }
     }},
    {"a_frame_with_id_0_is_announced_not_stored", "", "",
     [](auto& d, const auto&) {
         // Id 0 stands for a frame nobody can ask for by id, so storing it would be of no use; the
         // callback still gets its time, 3.5.
         d.cam->dataCallback_fromLink(frame_at(now()), 0, 3.5);
         EXPECT_EQ(d.cam->get_availableFramesCount(), 0u);
         EXPECT_EQ(d.calls->calls(), (std::vector<std::pair<std::uint64_t, double>>{{0, 3.5}}));
     }},
    {"an_empty_frame_is_announced_lost", "", "",
     [](auto& d, const auto&) {
         // The id 9 and the time 2.0 are not passed on: a map without data is announced as id 0
         // with time -1.0, the sign of a lost frame.
         d.cam->dataCallback_fromLink({}, 9, 2.0);
         EXPECT_EQ(d.cam->get_availableFramesCount(), 0u);
         EXPECT_EQ(d.calls->calls(), (std::vector<std::pair<std::uint64_t, double>>{{0, -1.0}}));
     }},
    {"a_frame_without_its_record_is_stored_at_the_epoch", "", "",
     [](auto& d, const auto&) {
         d.cam->dataCallback_fromLink(frame_at(now(), "other_info"), 7, 2.0);
         EXPECT_EQ(d.calls->calls(), (std::vector<std::pair<std::uint64_t, double>>{{7, 2.0}}));
         EXPECT_EQ(d.cam->get_availableFramesCount(), 1u);
         // The stored frame counts as captured at the epoch, so a limit just 1 ns later is enough
         // to drop it, although the record under the other key says now.
         d.cam->dropOldBuffers(CamDataInfo::time_point(std::chrono::nanoseconds(1)));
         EXPECT_EQ(d.cam->get_availableFramesCount(), 0u);
     }},
    {"old_frames_are_dropped_and_one_at_the_limit_kept", "", "",
     [](auto& d, const auto&) {
         const auto limit = now();
         // Only frames strictly older than the limit go: frame 1, 1 ms before it, is dropped, and
         // frame 2, exactly at it, can still be taken.
         d.cam->dataCallback_fromLink(frame_at(limit - milliseconds(1)), 1, 1.0);
         d.cam->dataCallback_fromLink(frame_at(limit), 2, 1.0);
         d.cam->flush();  // keeps them
         EXPECT_EQ(d.cam->get_availableFramesCount(), 2u);
         d.cam->dropOldBuffers(limit);
         EXPECT_EQ(d.cam->get_availableFramesCount(), 1u);
         EXPECT_FALSE(d.cam->getData(2, 0).empty());
     }},
    {"the_search_tolerance_is_one_frame_period_or_100_ms", "", "",
     [](auto& d, const auto&) {
         const auto target = now();
         // The only frame lies 400 ms before the target. At 2 FPS the tolerance is 500 ms, so it
         // is found and reported as id 5 at distance 400. At 1500 FPS the tolerance falls back to
         // 100 ms, so nothing matches and the answer is 0 and 0.
         d.cam->dataCallback_fromLink(frame_at(target - milliseconds(400)), 5, 1.0);
         (void)d.cam->set_FPS(2.0);  // 500 ms
         EXPECT_EQ(d.cam->findClosestTriggerToTimestamp(target, target + milliseconds(50)),
                   (std::pair<std::uint64_t, std::int64_t>{5, 400}));
         (void)d.cam->set_FPS(1500);  // a period under 1 ms: 100 ms
         EXPECT_EQ(d.cam->findClosestTriggerToTimestamp(target, target + milliseconds(50)),
                   (std::pair<std::uint64_t, std::int64_t>{0, 0}));
     }},
    {"taking_an_absent_frame_with_timeout_0_gives_nothing", "", "",
     [](auto& d, const auto& log) {
         // No frame with this id was filed; with a timeout of 0 the call returns an empty map at
         // once and logs a single timeout.
         EXPECT_TRUE(d.cam->getData(12345, 0).empty());
         EXPECT_EQ(count_text(log, "Cam polling data timeout"), 1u);
     }},
    {"a_multi_name_maps_to_the_cameras_format", "", "",
     [](auto& d, const auto&) {
         const auto applied = d.cam->set_pixelFormat("MULTI12P");
         // The getter shows the mapped name straight after the setter, before the link has
         // answered; the camera's own feature is checked only after the future is done.
         EXPECT_EQ(d.cam->get_pixelFormat(), "Mono12p");
         ASSERT_TRUE(answered(applied));
         EXPECT_EQ(applied.get(), update_status::done);
         EXPECT_TRUE(wait_for([] { return bgapi2_sim::feature_value("SN1", "PixelFormat") == "Mono12p"; }));
     }},
    {"a_wrong_or_unreadable_format_is_refused_and_answered", "", "",
     [](auto& d, const auto& log) {
         // Names are compared with their case, so "mono8" is refused although "Mono8" is in use. A
         // refused name leaves the setting alone, and its future must still be answered, or a
         // caller waiting on it would hang.
         for (const char* name : {"mono8", "Mono14p", "Mono14Packed"}) {
             const auto applied = d.cam->set_pixelFormat(name);
             EXPECT_EQ(d.cam->get_pixelFormat(), "Mono8");
             EXPECT_TRUE(answered(applied)) << name;
             EXPECT_EQ(count_text(log, "Unknown or unsupported pixel format '" + std::string(name) + "' on device Cam"),
                       1u);
         }
     }},
    {"free_running_replaces_a_waiting_stop", "", "",
     [](auto& d, const auto&) {
         // The link cannot apply anything while the SDK lock is held here.
         std::unique_lock sdk(Baumer2DeviceLink::baumer_sdk_static_mutex);
         const auto stop = d.cam->set_Run(false);
         (void)d.cam->set_TriggerMode(TriggerMode::Free);
         // A wait of zero: the link is blocked, so the stop can only have been answered by the
         // change to free running itself, which replaced it with a run request.
         ASSERT_EQ(stop.wait_for(std::chrono::seconds(0)), std::future_status::ready);
         EXPECT_EQ(stop.get(), update_status::overwritten);
         EXPECT_TRUE(d.cam->get_Run());
     }},
    {"a_time_below_the_minimum_takes_the_minimums", "", property("integrationTime_min", "0.5"),
     [](auto& d, const auto&) {
         (void)d.cam->set_IntegrationTime(-1.0);
         // min() of a double is its smallest positive normal value, not a negative one, so the
         // time stays above zero.
         EXPECT_EQ(d.cam->get_IntegrationTime(), std::numeric_limits<double>::min());
         // The effective time (time x factor) is held at its own minimum: 0.5 ms.
         EXPECT_TRUE(wait_for([] { return bgapi2_sim::feature_value("SN1", "ExposureTime") == "500"; }));
     }},
};
// The row's name becomes part of the test's name, so it must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(EdgeCases, BaumerDevice, ::testing::ValuesIn(device_cases),
                         [](const auto& row) { return std::string(row.param.name); });

// Each device answers its own queue size, not the first one asked.
TEST_F(BaumerTest, EachDeviceAnswersItsOwnQueueSizes)
{
    // No camera is needed: the sizes are answered by devices that never go online, so the test
    // does not wait for them.
    bgapi2_sim::build_world(world_of({}));
    device_fixture first(device_xml(property("maxBufHeld", "100")));
    device_fixture second(device_xml(property("maxBufHeld", "200"), "", "primary=\"true\""));
    ASSERT_NE(first.cam, nullptr);
    ASSERT_NE(second.cam, nullptr);
    // Both devices live at once and are asked in turn, so a value kept from the first call and
    // shared between devices would show up in the second.
    EXPECT_EQ(first.cam->get_driver_queue_size(), 100u);
    EXPECT_EQ(second.cam->get_driver_queue_size(), 200u);
    // The hardware queue size does not follow maxBufHeld: it is 5 for the first device and 2 for
    // the second, which is marked primary.
    EXPECT_EQ(first.cam->get_hardware_queue_size(), 5u);
    EXPECT_EQ(second.cam->get_hardware_queue_size(), 2u);
}

}  // namespace
}  // namespace baumer_device_test
