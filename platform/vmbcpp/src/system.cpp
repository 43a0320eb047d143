// VmbSystem: the runtime's presence, start-up and shut-down, the camera list and its observers.
#include <algorithm>
#include <string>
#include <thread>

#include "world.hpp"

namespace VmbCPP {

using vmbcpp_sim::detail::fault;
using vmbcpp_sim::detail::world;

VmbSystem& VmbSystem::GetInstance()
{
    static VmbSystem instance;
    return instance;
}

// Works before Startup: it needs the runtime, not a started API.
VmbErrorType VmbSystem::QueryVersion(VmbVersionInfo_t& version) const
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    if (!w.runtime) {
        return VmbErrorNoDriver;
    }
    if (const int error = fault(w, "system", "QueryVersion")) {
        return static_cast<VmbErrorType>(error);
    }
    version = {1, 0, 0};
    return VmbErrorSuccess;
}

VmbErrorType VmbSystem::Startup()
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    if (!w.runtime) {
        return VmbErrorNoDriver;
    }
    if (const int error = fault(w, "system", "Startup")) {
        return static_cast<VmbErrorType>(error);
    }
    // Starts are not nested. A second Startup changes nothing, and a single Shutdown ends the API
    // however often it was started.
    if (!w.started) {
        w.started = true;
        ++w.startups;
        // The new thread needs the mutex held here before it can look at started, so it finds it
        // set.
        vmbcpp_sim::detail::start_notifier(w);
    }
    return VmbErrorSuccess;
}

VmbErrorType VmbSystem::Shutdown()
{
    auto& w = world();
    std::unique_lock lock(w.mutex);
    if (!w.started) {
        return VmbErrorSuccess;
    }
    // started stays true during this loop because end_run releases the mutex while joining, and
    // build_world and reset_world must keep refusing to replace the cameras being walked.
    for (auto& [id, camera] : w.cameras) {
        vmbcpp_sim::detail::end_run(w, lock, *camera);
        camera->access = 0;
        camera->announced.clear();
    }
    w.started = false;
    ++w.shutdowns;
    w.observers.clear();
    w.events.clear();
    w.changed.notify_all();
    // Moved out so that it can be joined without the mutex, which the notifier needs in order to
    // see started and return.
    std::thread notifier = std::move(w.notifier);
    const bool self = w.notifier_id == std::this_thread::get_id();
    lock.unlock();
    if (notifier.joinable()) {
        // When an observer calls Shutdown from CameraListChanged, this is the notifier thread
        // itself and cannot join itself.
        self ? notifier.detach() : notifier.join();
    }
    return VmbErrorSuccess;
}

VmbErrorType VmbSystem::GetCameras(CameraPtrVector& cameras)
{
    auto& w = world();
    std::lock_guard lock(w.mutex);
    if (!w.started) {
        return VmbErrorApiNotStarted;
    }
    if (const int error = fault(w, "system", "GetCameras")) {
        return static_cast<VmbErrorType>(error);
    }
    // Reached after all checks, so a failed call leaves the caller's list as it was.
    cameras.clear();
    for (auto& [id, camera] : w.cameras) {
        if (!camera->present) {
            continue;
        }
        // The state refers weakly to its Camera: callers share one object while somebody holds it,
        // and a new one is made after the last is gone.
        auto handle = camera->handle.lock();
        if (!handle) {
            handle = std::make_shared<Camera>(camera);
            camera->handle = handle;
        }
        cameras.push_back(std::move(handle));
    }
    return VmbErrorSuccess;
}

VmbErrorType VmbSystem::GetCameraByID(const char* id, CameraPtr& camera)
{
    if (id == nullptr) {
        return VmbErrorBadParameter;
    }
    auto& w = world();
    std::lock_guard lock(w.mutex);
    if (!w.started) {
        return VmbErrorApiNotStarted;
    }
    if (const int error = fault(w, "system", "GetCameraByID")) {
        return static_cast<VmbErrorType>(error);
    }
    auto it = w.cameras.find(id);
    if (it == w.cameras.end() || !it->second->present) {
        return VmbErrorNotFound;
    }
    camera = it->second->handle.lock();
    if (!camera) {
        camera = std::make_shared<Camera>(it->second);
        it->second->handle = camera;
    }
    return VmbErrorSuccess;
}

VmbErrorType VmbSystem::RegisterCameraListObserver(const ICameraListObserverPtr& observer)
{
    if (!observer) {
        return VmbErrorBadParameter;
    }
    auto& w = world();
    std::lock_guard lock(w.mutex);
    if (!w.started) {
        return VmbErrorApiNotStarted;
    }
    // Compares pointers, so one object cannot be registered twice. Shutdown empties the list, so
    // observers must register again after the next Startup.
    if (std::find(w.observers.begin(), w.observers.end(), observer) != w.observers.end()) {
        return VmbErrorInvalidCall;
    }
    w.observers.push_back(observer);
    return VmbErrorSuccess;
}

// May block until a running callback returns, so the caller must not hold a lock that its
// CameraListChanged needs.
VmbErrorType VmbSystem::UnregisterCameraListObserver(const ICameraListObserverPtr& observer)
{
    auto& w = world();
    std::unique_lock lock(w.mutex);
    auto it = std::find(w.observers.begin(), w.observers.end(), observer);
    if (it == w.observers.end()) {
        return VmbErrorNotFound;
    }
    w.observers.erase(it);
    // A notification already under way may still call it: wait for it, unless we are inside it.
    if (w.notifier_id != std::this_thread::get_id()) {
        w.changed.wait(lock, [&] { return !w.notifying; });
    }
    return VmbErrorSuccess;
}

}  // namespace VmbCPP
