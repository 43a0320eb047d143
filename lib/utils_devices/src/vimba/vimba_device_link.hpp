#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <halvex/common/locked_type.hpp>
#include <halvex/common/thread_role.hpp>
#include <halvex/mods/device_types.hpp>
#include <halvex/mods/vimba/vimba_device_state.hpp>

#include "link_pause.hpp"
#include "vimba/camera_list_observer.hpp"
#include "vimba/feature_ptr.hpp"
#include "vimba/vimba_instance.hpp"
#include "vimba/vmbcpp.hpp"

namespace halvex::mods::vimba {

/// The connection of one Allied Vision camera. Its worker thread finds the camera, then runs the acquisition loop
/// until the link is destroyed: it connects and reconnects the camera, applies changed settings, reads the
/// temperature, and after ten failed attempts asks the device object for a fresh link through the restart
/// callback. The API delivers frames to a frame observer that holds copies of what it needs, never the link.
///
/// Threads: construction and destruction on a caller's thread (never the worker); `is_online` from any thread; the
/// camera-list observer's handlers on the API's notification thread, where they only set flags: the worker tears an
/// unplugged camera down. `camera` is used by the worker alone (and by the destructor once the worker has ended).
/// Lock order: the SDK mutex before the settings. The SDK mutex is never held across a pause.
class VimbaDeviceLink {
public:
    using state_ptr = std::shared_ptr<common::locked_type<VimbaDeviceState>>;
    using data_callback_t = std::function<void(frame_data_map, unsigned, double)>;

    /// The process-wide API instance: the count of live links.
    static VimbaInstance vimb;
    /// Serialises the API work of every link of the process: discovery, connection attempts, the loss probe,
    /// parameter and temperature work, the list observer's id read.
    static std::mutex vimba_sdk_static_mutex;

    /// Starts the API when it is the first link, registers the camera-list observer and starts the worker. Throws
    /// exception_hardware_malfunction ("Unable to initialize hardware drivers") when the API cannot be loaded; no
    /// thread runs then.
    VimbaDeviceLink(state_ptr& state, std::function<void()> restart, data_callback_t data);
    /// Stops and joins the worker, unregisters the observer, tears the connection down and shuts the API down when
    /// it is the last link.
    ~VimbaDeviceLink();
    VimbaDeviceLink(const VimbaDeviceLink&) = delete;
    VimbaDeviceLink& operator=(const VimbaDeviceLink&) = delete;

    /// Connected, prepared, configured and not reported unplugged.
    bool is_online() const;

    // The worker's steps (worker thread).
    void worker();
    bool discoverDevice();
    bool connectDevice();
    void attemptReconnect();
    void tearDown(bool stop_acquisition);
    void disconnectDevice();
    /// Lists the cameras and tears down when the held one is gone.
    void detectConnectionLoss();
    void printState() const;
    /// The feature `name` of the held camera.
    feature_ptr get_feature(const char* const& name, bool quiet) const;

    void acquisitionLoop();
    bool prepareAcquisition();
    bool stopAcquisition();
    void stopAllTriggerSources();
    /// Applies the pending settings (all of them with `force`) and answers each request.
    void updateParams(bool force);
    void updateTemperature();
    /// Nothing: the frame observer finds dropped frames.
    void detectFrameDrop() {}

    // The list observer's handlers (API thread): flags only.
    void declareCameraDisconnected();
    void declareCameraReconnected();

    std::string display_name;
    state_ptr state;
    std::thread worker_thread;
    std::function<void()> restart_callback;
    data_callback_t data_callback;
    std::atomic<bool> stop_requested{false};
    std::string camera_id;
    std::shared_ptr<detail::CameraListObserver> camera_list_observer;
    VmbCPP::CameraPtr camera;
    std::atomic<bool> camera_disconnected{true};
    std::chrono::system_clock::time_point timestamp_reset_time{};
    std::uint64_t timestamp_reset_ticks = 0;
    std::atomic<bool> configured{false};
    std::shared_ptr<std::atomic<int>> applied_clock_adjustment = std::make_shared<std::atomic<int>>(0);

private:
    /// Waits `duration`, or less when a stop is requested meanwhile; false then.
    bool pause(std::chrono::milliseconds duration) { return pauses_.pause(duration); }
    /// Sets `stop_requested` and wakes a pause.
    void request_stop() { pauses_.request_stop(); }
    /// Sets `camera`, keeping the flag other threads read in step.
    void hold_camera(VmbCPP::CameraPtr held);

    std::atomic<bool> has_camera_{false};  // mirrors `camera` for other threads
    std::atomic<bool> unplugged_{false};   // set by the list observer, taken by the worker, which tears down
    bool observer_registered_ = false;
    common::thread_role critical_role_;       // read before the worker starts
    common::thread_role communication_role_;  // read before the worker starts
    mods::detail::link_pause pauses_{stop_requested};
};

}  // namespace halvex::mods::vimba
