// The test-side control of the stand-in's world (vmbcpp_sim.hpp).
#include <stdexcept>
#include <string>

#include "world.hpp"

namespace vmbcpp_sim {

using detail::CameraState;
using detail::world;

namespace {

// The caller must hold w.mutex for as long as it uses the reference. An unknown id throws instead
// of giving an API error code, so a mistyped id in a test cannot pass for a simulated failure.
CameraState& camera_of(detail::World& w, const std::string& id)
{
    auto it = w.cameras.find(id);
    if (it == w.cameras.end()) {
        throw std::invalid_argument("vmbcpp_sim: no camera " + id);
    }
    return *it->second;
}

detail::FeatureState& feature_of(detail::World& w, const std::string& id, const std::string& feature)
{
    auto& camera = camera_of(w, id);
    auto it = camera.features.find(feature);
    if (it == camera.features.end()) {
        throw std::invalid_argument("vmbcpp_sim: camera " + id + " has no feature " + feature);
    }
    return it->second;
}

}  // namespace

// Replaces the whole world with fresh camera states, zeroed counters and no faults. A Feature kept
// from an earlier world still shares its old CameraState and does not see the new one.
void build_world(const world_spec& spec)
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    // While the API is started, the delivery and notifier threads may be using these cameras, so
    // Shutdown has to come first.
    if (w.started) {
        throw std::logic_error("vmbcpp_sim: the world cannot change while the API is started");
    }
    w.cameras.clear();
    for (const auto& camera : spec.cameras) {
        auto state = std::make_shared<CameraState>();
        state->spec = camera;
        state->features = detail::standard_features(camera);
        // Two cameras with the same id leave one entry, which holds the later of them.
        w.cameras[camera.id] = std::move(state);
    }
    w.runtime = true;
    w.startups = 0;
    w.shutdowns = 0;
    w.faults.clear();
}

void reset_world()
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    if (w.started) {
        throw std::logic_error("vmbcpp_sim: the world cannot change while the API is started");
    }
    w.cameras.clear();
    // With no runtime, QueryVersion and Startup answer VmbErrorNoDriver until build_world runs
    // again.
    w.runtime = false;
    w.startups = 0;
    w.shutdowns = 0;
    w.faults.clear();
}

// Counts real starts: a Startup while the API is already started succeeds without adding to it.
int startups()
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    return w.startups;
}

int shutdowns()
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    return w.shutdowns;
}

bool started()
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    return w.started;
}

void unplug(const std::string& id)
{
    auto& w = world();
    std::unique_lock lock(w.mutex);
    auto& camera = camera_of(w, id);
    if (!camera.present) {
        return;
    }
    // Cleared before end_run, which lets go of the mutex while it joins the delivery thread:
    // GetCameras and a second unplug must already see the camera as gone.
    camera.present = false;
    detail::end_run(w, lock, camera);
    camera.announced.clear();
    // Access 0 means closed, so later feature calls get VmbErrorDeviceNotOpen. Feature values and
    // the write log are left alone and survive a replug.
    camera.access = 0;
    detail::post_event(w, lock, w.cameras.at(id), VmbCPP::UpdateTriggerPluggedOut);
}

void plug(const std::string& id)
{
    auto& w = world();
    std::unique_lock lock(w.mutex);
    auto& camera = camera_of(w, id);
    if (camera.present) {
        return;
    }
    camera.present = true;
    detail::post_event(w, lock, w.cameras.at(id), VmbCPP::UpdateTriggerPluggedIn);
}

// Counts the pulse only if the camera is acquiring and armed for this very line. With
// TriggerSource at Line1, a pulse on Line2 is dropped, not kept for later; TriggerActivation plays
// no part.
void line_trigger(const std::string& id, const std::string& line)
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    auto& camera = camera_of(w, id);
    auto text = [&](const char* name) {
        auto it = camera.features.find(name);
        return it == camera.features.end() ? std::string() : it->second.value;
    };
    if (camera.acquiring && text("TriggerMode") == "On" && text("TriggerSource") == line) {
        ++camera.pending_triggers;
        w.changed.notify_all();
    }
}

// A positive times is used up one failing call at a time; zero or less lasts until clear_faults or
// a rebuilt world. The object is "system", a camera id or "id/feature", and the operation "*"
// matches any call on it.
void inject_fault(const std::string& object, const std::string& operation, int error, int times)
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    w.faults[{object, operation}] = {error, times};
}

void clear_faults()
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    w.faults.clear();
}

// Unlike in inject_fault, a count of zero or less never fires here.
void inject_frame_fault(const std::string& id, frame_fault fault, int frames)
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    camera_of(w, id).frame_faults[fault] = frames;
}

void set_payload(const std::string& id, std::vector<std::uint8_t> bytes)
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    camera_of(w, id).payload = std::move(bytes);
}

void set_timestamp(const std::string& id, std::optional<std::uint64_t> ticks)
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    camera_of(w, id).timestamp = ticks;
}

std::vector<feature_write> feature_writes(const std::string& id)
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    return camera_of(w, id).writes;
}

void clear_feature_writes()
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    for (auto& [id, camera] : w.cameras) {
        camera->writes.clear();
    }
}

std::string feature_value(const std::string& id, const std::string& feature)
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    return feature_of(w, id, feature).value;
}

// Acts as the device itself would: no check of type, entries, access or the writable flag, and no
// entry in the write log. The notification lets a waiting delivery thread read the new value.
void set_feature_value(const std::string& id, const std::string& feature, const std::string& value)
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    feature_of(w, id, feature).value = value;
    w.changed.notify_all();
}

// The values are read under one lock and so fit together. A frame counts as delivered before its
// observer is called, so a test may see the count rise while FrameReceived is still running.
camera_status status(const std::string& id)
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    const auto& camera = camera_of(w, id);
    return {camera.present,          camera.access != 0,   camera.access,    camera.acquiring,
            camera.announced.size(), camera.queued.size(), camera.delivered, camera.skipped};
}

std::size_t list_observers()
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    return w.observers.size();
}

}  // namespace vmbcpp_sim
