#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <halvex/common/locked_type.hpp>
#include <halvex/common/thread_role.hpp>
#include <halvex/mods/baumer/baumer2_device_state.hpp>
#include <halvex/mods/device_types.hpp>

#include "bgapi2.hpp"

namespace halvex::mods::baumer {

/// The connection of one Baumer camera. Its worker thread finds the camera, then runs the acquisition loop until
/// the link is destroyed: it notices a lost connection, tears it down and reconnects, and after ten failed
/// attempts asks the device object for a fresh link through the restart callback. Construction and destruction on
/// one thread (never the worker); `is_online` from any thread; everything else runs on the worker.
class Baumer2DeviceLink {
public:
    using state_ptr = std::shared_ptr<common::locked_type<Baumer2DeviceState>>;
    using data_callback_t = std::function<void(frame_data_map, unsigned, double)>;

    /// The process-wide SDK instance: the count of live links; the first loads the system list, the last releases
    /// it.
    struct BaumerInstance {
        using Counter = std::int32_t;
        std::shared_ptr<common::locked_type<Counter>> counter = common::locked_type<Counter>::make_shared(Counter{0});
    };
    static BaumerInstance baum;
    /// Serialises the SDK work that enumerates or opens systems, interfaces and cameras, polls their events or reads
    /// the temperature, so the links of the process take turns. Never held across a pause.
    static std::mutex baumer_sdk_static_mutex;

    /// Loads the SDK when it is the first link and starts the worker. An SDK failure propagates (then no thread
    /// runs and the link count is unchanged).
    Baumer2DeviceLink(state_ptr& state, std::function<void()> restart, data_callback_t data);
    /// Stops and joins the worker, tears the connection down and releases the SDK when it is the last link.
    ~Baumer2DeviceLink();
    Baumer2DeviceLink(const Baumer2DeviceLink&) = delete;
    Baumer2DeviceLink& operator=(const Baumer2DeviceLink&) = delete;

    /// Connected with an open stream and not found lost.
    bool is_online() const;

    // The worker's steps.
    void worker();
    void detectConnectionLoss();
    void attemptReconnect();
    void tearDown(bool stop_acquisition);
    void disconnectDevice();
    bool discoverDevice();
    bool connectDevice();
    bool openStream();
    void closeStream();
    bool prepareAcquisition();
    void acquisitionLoop();
    bool stopAcquisition();
    void updateParams(bool force);
    void syncClock();
    void updateTemperature();

    // Fields in the order the design gives them.
    std::uint64_t buffer_queue_limit = UINT64_MAX;
    std::deque<std::pair<BGAPI2::Buffer*, std::chrono::system_clock::time_point>> buffer_queue;
    std::mutex buffer_queue_mutex;  // guards buffer_queue_limit and buffer_queue
    std::condition_variable buffer_queue_cv;
    state_ptr state;
    std::thread worker_thread;
    std::function<void()> restart_callback;
    data_callback_t data_callback;
    BGAPI2::String serial_number;
    std::atomic<BGAPI2::Device*> device{nullptr};           // owned by the SDK
    std::atomic<BGAPI2::DataStream*> data_stream{nullptr};  // owned by the SDK
    std::atomic<bool> offline{true};
    std::atomic<bool> stop_requested{false};
    std::string display_name;
    std::vector<std::uint64_t> frame_intervals;
    std::shared_ptr<BGAPI2::ImageProcessor> image_processor;
    std::int32_t frame_id_correction = 0;

private:
    /// Waits `duration`, or less when a stop is requested meanwhile; false then.
    bool pause(std::chrono::milliseconds duration);
    /// After an unexpected failure in a pass: tears the connection down so the next pass reconnects.
    void resume_after_failure();
    /// Sets `stop_requested` and wakes a pause.
    void request_stop();
    /// The number of live links.
    static BaumerInstance::Counter live_links();

    common::thread_role driver_role_;         // read before the worker starts
    common::thread_role communication_role_;  // read before the worker starts
    std::mutex pause_mutex_;                  // guards nothing but the pause's wait on stop_requested
    std::condition_variable pause_cv_;
};

}  // namespace halvex::mods::baumer
