#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <halvex/common/bounded_queue.hpp>
#include <halvex/common/locked_type.hpp>
#include <halvex/common/thread_role.hpp>
#include <halvex/mods/baumer/baumer2_device_state.hpp>
#include <halvex/mods/device_types.hpp>

#include "bgapi2.hpp"
#include "link_pause.hpp"
#include "sensor_copy.hpp"

namespace halvex::mods::baumer {

/// The connection of one Baumer camera. Its worker thread finds the camera, then runs the acquisition loop until
/// the link is destroyed: it notices a lost connection, tears it down and reconnects, applies changed settings, and
/// after ten failed attempts asks the device object for a fresh link through the restart callback. The SDK's thread
/// hands each filled buffer to the frame path, which processes it on the Baumer pool and delivers the frame through
/// the data callback. Construction and destruction on one thread (never the worker or a pool thread); `is_online`
/// and `executeSoftwareTrigger` from any thread; the frame path on the SDK's and the pool's threads; everything else
/// runs on the worker.
///
/// Lock order: the SDK mutex before the settings, the buffer queue's lock before the settings, both before the jobs
/// mutex; the frame path never takes the SDK mutex.
class Baumer2DeviceLink {
public:
    using state_ptr = std::shared_ptr<common::locked_type<Baumer2DeviceState>>;
    using data_callback_t = std::function<void(frame_data_map, unsigned, double)>;
    /// A filled buffer, the host time its handler was entered and the acquisition run the camera made it in.
    struct queued_buffer {
        BGAPI2::Buffer* buffer = nullptr;
        std::chrono::system_clock::time_point received;
        std::uint64_t run = 0;
    };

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

    /// Connected with an open stream, acquisition prepared and the settings applied, and not found lost.
    bool is_online() const;

    /// Tells `observer` of the changes a test waits for: a link online, a buffer queued or refused, the temperature
    /// read, the statistics of a frame recorded. Process-wide, none by default; called on the link's threads, maybe
    /// under its locks, so it must neither block nor use a link.
    static void set_change_observer(void (*observer)()) noexcept;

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
    /// Applies pending settings (all of them with `force`); a pending stopped scope re-prepares the acquisition.
    void updateParams(bool force);
    void syncClock();
    void updateTemperature();
    /// Fires the camera's software trigger; takes the SDK mutex. Failures are logged.
    void executeSoftwareTrigger();
    /// The same for a caller that holds the SDK mutex already.
    void execute_software_trigger_locked();

    // The frame path.
    /// The SDK's new-buffer handler; `user` is the link.
    static void newBufferEventHandler(void* user, BGAPI2::Buffer* buffer);
    void insertNewBufferToProcessingQueue(BGAPI2::Buffer* buffer, std::chrono::system_clock::time_point received,
                                          std::uint64_t run);
    /// One pool job: takes the oldest queued buffer, if any, and delivers its frame.
    void processBufferThreadFun();
    /// Polls the camera's "TriggerSkipped" event.
    void detectFrameDrop();

    // Fields in the order the design gives them.
    static constexpr std::size_t buffer_queue_limit = 10;
    /// Buffers on their way from the SDK's thread to the pool. Full for 10 ms: the buffer goes back to the stream
    /// and is counted as refused.
    common::BoundedQueue<queued_buffer> buffer_queue{buffer_queue_limit, common::full_policy::refuse};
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
    std::atomic<std::int32_t> frame_id_correction{0};
    /// The connection's preparation and first forced update are done: until then the camera is stopped and
    /// restarted, and a software trigger's frame would be lost.
    std::atomic<bool> prepared{false};

private:
    /// What the frame path settles for one buffer in arrival order, under the queue's lock, and the settings its
    /// frame is processed with.
    struct frame_arrival {
        buffer_ptr buffer{nullptr, &types::buffer_deleter};
        std::chrono::system_clock::time_point received;
        std::uint64_t event_id = 0;  ///< the frame's number in the current run
        std::uint64_t frame_id = 0;  ///< SDK frame id + correction
        std::uint64_t frame_id_offset = 0;
        std::uint64_t sdk_frame_id = 0;
        bool incomplete = false;
        bool image = true;
        bool corrupt = false;      ///< the timestamp ran backwards
        bool earlier_run = false;  ///< made before the last resume: its id would repeat one of the new run's
        std::uint64_t raw_timestamp = 0;
        std::uint64_t previous_timestamp = 0;
        Baumer2DeviceState::time_point capture_time{};
        std::uint32_t software_trigger_count = 0;
        std::string channel_name;
        std::string sensor_type;
        std::string user_field;
        bool allow_fragmentation = true;
        bool binning = false;
        double integration_ms = 0;
        double gain = 0;
        double temperature = 0;
        std::optional<Baumer2DeviceState::binning_t> software_binning;
    };
    /// The per-frame bookkeeping, run in arrival order: ids, trigger count, timestamp check and intervals.
    frame_arrival arrive(queued_buffer&& entry);
    /// Copies the pixels and delivers the frame; false when the frame is lost.
    bool processBuffer(frame_arrival& frame);
    /// Reports a frame that cannot be delivered: a dropped-frame event and the lost-frame callback (0, -1.0).
    void lose_frame(std::uint64_t event_id) noexcept;
    /// Stream statistics and the measured frame rate after a delivered frame.
    void record_statistics(const frame_arrival& frame, std::uint64_t frame_id, std::uint64_t width,
                           std::uint64_t height);
    /// A pool job's claim on the link: the link is not torn down while one exists. Empty while the link takes no
    /// buffers.
    std::shared_ptr<void> reserve_job();
    /// Takes no more buffers, gives the queued ones back and waits for the jobs.
    void quiesce_frame_path();
    void wait_for_jobs();
    /// The run a buffer the SDK delivers now was made in: the buffers that awaited delivery at the last resume
    /// belong to the run before it.
    std::uint64_t run_of_delivery();
    std::uint64_t current_run();
    /// A resume with the camera and stream stopped: a new run starts; `awaiting` buffers made in the old one are
    /// still to be delivered by the SDK.
    void begin_run(std::uint64_t awaiting);
    /// Discards the stream's buffers, then revokes and deletes each of this link's. An SDK failure propagates; the
    /// buffers not revoked yet stay this link's.
    void release_buffers(BGAPI2::DataStream* stream);
    /// Deletes the buffers this link still holds; only once their stream is closed, when the SDK fills them no
    /// more.
    void delete_buffers_of_closed_stream(BGAPI2::DataStream* stream);
    /// The steps of `updateParams`; the preparation is entered again only when `may_prepare`. `sdk_held`: the SDK
    /// mutex, already locked by the caller, so that no trigger falls between the caller's stop and this restart.
    void update_params(bool force, bool may_prepare, std::unique_lock<std::mutex>* sdk_held = nullptr);

    /// Waits `duration`, or less when a stop is requested meanwhile; false then.
    bool pause(std::chrono::milliseconds duration) { return pauses_.pause(duration); }
    /// After an unexpected failure in a pass: tears the connection down so the next pass reconnects.
    void resume_after_failure();
    /// Sets `stop_requested` and wakes a pause.
    void request_stop() { pauses_.request_stop(); }
    /// The number of live links.
    static BaumerInstance::Counter live_links();
    /// Calls the change observer, if any.
    static void changed() noexcept;

    std::vector<BGAPI2::Buffer*> own_buffers_;  // announced by openStream; used only where streams open and close
    std::mutex jobs_mutex_;  // guards accepting_buffers_, jobs_in_flight_, run_, earlier_run_deliveries_
    std::condition_variable jobs_done_;
    bool accepting_buffers_ = false;
    std::size_t jobs_in_flight_ = 0;
    std::uint64_t run_ = 0;  // changes with the id offset, under the settings lock too
    std::uint64_t earlier_run_deliveries_ = 0;
    common::thread_role driver_role_;         // read before the worker starts
    common::thread_role communication_role_;  // read before the worker starts
    mods::detail::link_pause pauses_{stop_requested};
};

}  // namespace halvex::mods::baumer
