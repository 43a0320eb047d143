#pragma once
// Device nodes, waits, a manual clock and frame checks for the simulated-camera tests. A camera needs a second of
// its clock to come online, so suites on the real clock share one where they can.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <halvex/common/clock.hpp>
#include <halvex/common/level.hpp>
#include <halvex/common/manual_clock.hpp>
#include <halvex/common/relayed.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/mods/cam.hpp>
#include <halvex/mods/simcam/simcam.hpp>

#include <halvex/test/change_signal.hpp>
#include <halvex/test/recording_sink.hpp>

namespace simcam_test {
using halvex::mods::ICam;
using halvex::mods::IDevice;
using halvex::mods::simcam::SimCam;
using time_point = ICam::time_point;
using status = halvex::common::relayed_types::update_status;

/// Generous: the machine running the tests may be heavily loaded.
constexpr auto patience = std::chrono::seconds(20);

/// A device node and its document. `properties` and `node` are XML put inside the device element and its "node"
/// element; `node_attributes` go on the "node" element.
struct device_node {
    pugi::xml_document document;
    pugi::xml_node device;

    explicit device_node(const std::string& xml)
    {
        const auto parsed = document.load_string(xml.c_str());
        EXPECT_TRUE(parsed) << parsed.description();
        device = document.document_element();
    }
};

inline std::string property(const std::string& id, const std::string& value)
{
    return "<property id=\"" + id + "\" value=\"" + value + "\"/>";
}

/// The smallest usable node plus `properties` (device) and `node_properties` ("node").
inline std::string simcam_xml(const std::string& properties = "", const std::string& node_properties = "",
                              const std::string& node_attributes = "gain=\"1.0\"",
                              const std::string& channel = "<channel id=\"raw\"/>")
{
    return "<device plugin=\"SimCam\" id=\"cam0\" displayName=\"Sim\">" + property("mode", "sim") + properties +
           "<node " + node_attributes + ">" + node_properties + channel + "</node></device>";
}

/// A small, fast camera: 64 x 64 (nothing of the text but its first lines shows).
inline std::string small_simcam_xml(const std::string& properties = "", const std::string& node_properties = "")
{
    return simcam_xml(property("res_x", "64") + properties, node_properties);
}

/// The camera of `xml`, as SimCam; fails the test when it cannot be created.
inline std::shared_ptr<SimCam> make_camera(const std::string& xml)
{
    device_node node(xml);
    auto device = SimCam::generate(node.device);
    EXPECT_NE(device, nullptr);
    return std::dynamic_pointer_cast<SimCam>(device);
}

/// Waits until `condition` holds, testing it again after each pass of a camera's worker and each trigger request
/// (the cameras' change reports); false when `patience` ran out.
inline bool wait_for(const std::function<bool()>& condition)
{
    // Installed for good: the report only counts on a signal that is never destroyed.
    SimCam::set_change_observer([] { halvex::test::change_signal::get().notify(); });
    return halvex::test::wait_for_change(condition, patience);
}

inline bool wait_online(const IDevice& camera)
{
    return wait_for([&] { return camera.get_IsAvailable(); });
}

/// A manual clock in place while the test lives: cameras built meanwhile read their times from it.
struct manual_time {
    std::shared_ptr<halvex::common::ManualClock> clock = std::make_shared<halvex::common::ManualClock>();
    halvex::common::scoped_clock in_place{clock};
};

/// Moves `time` over the camera's second of start-up, once its start-up waits on it, and waits until it is online.
inline bool bring_online(const manual_time& time, const IDevice& camera)
{
    if (!time.clock->wait_for_sleepers(1)) {
        return false;
    }
    time.clock->advance(std::chrono::seconds(1));
    return wait_online(camera);
}

/// The setter's answer, failing the test when it does not come.
inline status answer(const halvex::mods::setter_result& result)
{
    EXPECT_EQ(result.wait_for(patience), std::future_status::ready);
    return result.get();
}

/// Frame ids and values the data callback reported. Thread-safe.
class callback_log {
public:
    halvex::mods::frame_callback callback()
    {
        return [this](std::uint64_t id, double value) {
            {
                std::scoped_lock lock(mutex_);
                ids_.push_back(id);
                values_.push_back(value);
            }
            changed_.notify_all();
        };
    }
    /// Waits until at least `count` frames were reported; false when `patience` ran out.
    bool wait_for_count(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, patience, [&] { return ids_.size() >= count; });
    }
    std::vector<std::uint64_t> ids() const
    {
        std::scoped_lock lock(mutex_);
        return ids_;
    }
    std::vector<double> values() const
    {
        std::scoped_lock lock(mutex_);
        return values_;
    }

private:
    mutable std::mutex mutex_;  // guards ids_ and values_
    std::condition_variable changed_;
    std::vector<std::uint64_t> ids_;
    std::vector<double> values_;
};

/// The info record of a frame of `camera`.
inline std::shared_ptr<const halvex::data::CamDataInfo> info_of(const halvex::mods::frame_data_map& frame,
                                                                const std::string& channel)
{
    const auto found = frame.find(channel + "_info");
    if (found == frame.end()) {
        return nullptr;
    }
    return std::dynamic_pointer_cast<const halvex::data::CamDataInfo>(found->second);
}
/// How many records at `level` read exactly `text`.
inline std::size_t count_records(const halvex::test::scoped_recording_sink& sink, halvex::common::level level,
                                 const std::string& text)
{
    std::size_t count = 0;
    for (const auto& entry : sink.records()) {
        count += entry.level == level && entry.text == text ? 1 : 0;
    }
    return count;
}

inline time_point system_now()
{
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}
}  // namespace simcam_test
