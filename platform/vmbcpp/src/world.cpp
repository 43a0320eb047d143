/*
 * Keeps the shared state behind the simulated API, along with the fault lookup, the thread control
 * and the feature defaults that the API classes build on. One mutex guards that state, and one
 * condition variable, changed, wakes the notifier and delivery threads; callers hold the mutex
 * when they use the helpers that take a World. Camera list events go from post_event through a
 * queue to the notifier thread, which calls the observers with the mutex released. end_run stops a
 * camera's delivery thread and releases the mutex for the join, so its callers must expect other
 * state to change meanwhile.
 */
#include "world.hpp"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace vmbcpp_sim::detail {

World& world()
{
    // Never destroyed: cameras and threads may still refer to it while the process ends.
    static World* const instance = new World;
    return *instance;
}

int fault(World& w, const std::string& object, const std::string& operation)
{
    // A fault for the exact operation wins over "*", whose count is then not touched.
    for (const std::string& op : {operation, std::string("*")}) {
        auto it = w.faults.find({object, op});
        if (it == w.faults.end()) {
            continue;
        }
        // Copied first, since erasing the entry invalidates it.
        const int error = it->second.error;
        if (it->second.times > 0 && --it->second.times == 0) {
            w.faults.erase(it);
        }
        return error;
    }
    return 0;
}

int camera_call(World& w, const CameraState& camera, const std::string& operation)
{
    // Tested before the fault, so calls on a closed camera do not use up its count.
    if (camera.access == 0) {
        return VmbCPP::VmbErrorDeviceNotOpen;
    }
    return fault(w, camera.spec.id, operation);
}

namespace {

void notify_loop()
{
    World& w = world();
    std::unique_lock lock(w.mutex);
    while (true) {
        w.changed.wait(lock, [&] { return !w.started || !w.events.empty(); });
        // Shutdown wins over waiting events, which are then never announced.
        if (!w.started) {
            return;
        }
        ListEvent event = std::move(w.events.front());
        w.events.pop_front();
        // The callbacks run on a copy, so an observer may register or unregister others without
        // disturbing the loop.
        auto observers = w.observers;
        // Set before the mutex is released, so that UnregisterCameraListObserver knows it must
        // wait for this round.
        w.notifying = true;
        lock.unlock();
        for (const auto& observer : observers) {
            observer->CameraListChanged(event.camera, event.reason);
        }
        observers.clear();
        event.camera.reset();
        lock.lock();
        w.notifying = false;
        w.changed.notify_all();
    }
}

}  // namespace

void start_notifier(World& w)
{
    w.notifier = std::thread(notify_loop);
    // Kept apart from the thread object, which Shutdown moves away, so callers can still tell
    // whether they run on the notifier.
    w.notifier_id = w.notifier.get_id();
}

void post_event(World& w, std::unique_lock<std::mutex>&, const std::shared_ptr<CameraState>& camera,
                VmbCPP::UpdateTriggerType reason)
{
    // With the API stopped there is no notifier to serve the event, so it is dropped.
    if (!w.started) {
        return;
    }
    auto handle = camera->handle.lock();
    if (!handle) {
        handle = std::make_shared<VmbCPP::Camera>(camera);
        camera->handle = handle;
    }
    w.events.push_back({std::move(handle), reason});
    w.changed.notify_all();
}

void end_run(World& w, std::unique_lock<std::mutex>& lock, CameraState& camera)
{
    // Has to precede the notification: the woken delivery thread checks this flag to leave its
    // loop.
    camera.acquiring = false;
    camera.observer.reset();
    camera.queued.clear();
    camera.pending_triggers = 0;
    std::thread delivery = std::move(camera.delivery);
    // True when the run is ended from inside FrameReceived. Joining would then wait for itself, so
    // the thread is detached and leaves its loop after the callback returns.
    const bool self = camera.delivery_id == std::this_thread::get_id();
    w.changed.notify_all();
    if (!delivery.joinable()) {
        return;
    }
    // The delivery thread needs the mutex to finish, so joining with it held would never end.
    lock.unlock();
    if (self) {
        delivery.detach();
    } else {
        delivery.join();
    }
    lock.lock();
}

// Later steps win: the standard set, then the user id, then the removals in without, then the
// spec's own features. A spec that lists Gain in both without and features therefore ends up with
// its own Gain.
std::map<std::string, FeatureState> standard_features(const camera_spec& spec)
{
    using T = feature_type;
    const std::vector<std::string> lines{"Line0", "Line1", "Line2", "Line3"};
    std::vector<std::string> sources{"Software"};
    sources.insert(sources.end(), lines.begin(), lines.end());
    std::map<std::string, FeatureState> f{
        {"Width", {T::integer, std::to_string(spec.width), {}, false}},
        {"Height", {T::integer, std::to_string(spec.height), {}, false}},
        {"PixelFormat",
         {T::enumeration, spec.pixel_formats.empty() ? "" : spec.pixel_formats.front(), spec.pixel_formats, true}},
        {"TriggerSelector", {T::enumeration, "FrameStart", {"FrameStart", "AcquisitionStart"}, true}},
        {"TriggerMode", {T::enumeration, "Off", {"Off", "On"}, true}},
        {"TriggerSource", {T::enumeration, "Software", sources, true}},
        {"TriggerActivation",
         {T::enumeration, "RisingEdge", {"RisingEdge", "FallingEdge", "AnyEdge", "LevelHigh", "LevelLow"}, true}},
        {"TriggerSoftware", {T::command, "", {}, true}},
        {"AcquisitionMode", {T::enumeration, "Continuous", {"Continuous", "SingleFrame", "MultiFrame"}, true}},
        {"AcquisitionFrameRate", {T::floating, "10", {}, true}},
        {"AcquisitionFrameRateEnable", {T::boolean, "false", {}, true}},
        {"ExposureTime", {T::floating, "1000", {}, true}},
        {"Gain", {T::floating, "0", {}, true}},
        {"BalanceRatioSelector", {T::enumeration, "Red", {"Red", "Blue"}, true}},
        {"BalanceRatio", {T::floating, "1", {}, true}},
        {"BinningHorizontal", {T::integer, "1", {}, true}},
        {"BinningVertical", {T::integer, "1", {}, true}},
        {"BinningHorizontalMode", {T::enumeration, "Sum", {"Sum", "Average"}, true}},
        {"BinningVerticalMode", {T::enumeration, "Sum", {"Sum", "Average"}, true}},
        {"ReverseX", {T::boolean, "false", {}, true}},
        {"ReverseY", {T::boolean, "false", {}, true}},
        {"DeviceTemperature", {T::floating, format_double(spec.temperature), {}, false}},
        {"LineSelector", {T::enumeration, "Line0", lines, true}},
        {"LineSource",
         {T::enumeration, "Off", {"Off", "ExposureActive", "FrameTriggerWait", "AcquisitionActive"}, true}},
        {"LineMode", {T::enumeration, "Input", {"Input", "Output"}, true}},
        {"DeviceLinkThroughputLimitMode", {T::enumeration, "Off", {"Off", "On"}, true}},
        {"DeviceLinkThroughputLimit", {T::integer, "450000000", {}, true}},
        {"TimestampReset", {T::command, "", {}, true}},
    };
    if (spec.user_id) {
        f["DeviceUserID"] = {T::string, *spec.user_id, {}, true};
    }
    for (const auto& name : spec.without) {
        f.erase(name);
    }
    for (const auto& extra : spec.features) {
        f[extra.name] = {extra.type, extra.value, extra.entries, extra.writable};
    }
    return f;
}

// Binning divides the size in whole numbers: Width 1921 with BinningHorizontal 2 gives 960. A
// missing, zero or negative value takes the fallback, so the divisor is at least 1.
std::pair<std::uint32_t, std::uint32_t> frame_size(const CameraState& camera)
{
    auto number = [&](const char* name, std::uint64_t fallback) -> std::uint64_t {
        auto it = camera.features.find(name);
        if (it == camera.features.end()) {
            return fallback;
        }
        const auto value = std::stoll(it->second.value);
        return value > 0 ? static_cast<std::uint64_t>(value) : fallback;
    };
    const auto width = number("Width", camera.spec.width) / number("BinningHorizontal", 1);
    const auto height = number("Height", camera.spec.height) / number("BinningVertical", 1);
    return {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

std::string format_double(double value)
{
    char text[64];
    // Keeps six significant digits: 0.1 stays "0.1", while 1234567 becomes "1.23457e+06" and reads
    // back as 1234570.
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace vmbcpp_sim::detail
