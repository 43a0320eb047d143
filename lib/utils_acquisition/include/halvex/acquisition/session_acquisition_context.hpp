#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <halvex/acquisition/generic_acquisition_context.hpp>
#include <halvex/common/bounded_queue.hpp>
#include <halvex/common/clock.hpp>
#include <halvex/common/export.hpp>
#include <halvex/common/owned_threads.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/factory/fwd.hpp>

namespace halvex::acquisition {

class statistics_calculator;

/// Replays the stored frames of a recorded session file as if they were captured now, endlessly and in recorded
/// order; dropped frame slots are never replayed. A thread ("SessionPreloader") keeps up to 10 frames decoded ahead;
/// single captures and the simulated continuous capture (paced by `get_fps`, which starts at the recorded frame
/// rate) share them out. Device settings are only stored: setters answer `done` at once. Thread-safe. Destroy it on
/// a thread of none of its own: the destructor stops and joins the context's threads.
class HALVEX_EXPORT SessionAcquisitionContext : public GenericAcquisitionContext {
public:
    /// Builds the replay of `session` (open for reading): its stored calibration, four readers on its path, the
    /// preloader, then the recorded frame rate and operating mode. `session` is not used afterwards. Throws
    /// exception_invalid_argument for an empty pointer or a file without stored frames, the calibration's or the
    /// session file's failures, and exception_invalid_argument for an unknown "other_thread_scheduler"; no thread
    /// is left running then.
    explicit SessionAcquisitionContext(std::shared_ptr<data::SessionFile> session);
    ~SessionAcquisitionContext() override;
    SessionAcquisitionContext(const SessionAcquisitionContext&) = delete;
    SessionAcquisitionContext& operator=(const SessionAcquisitionContext&) = delete;

    /// Also ends a pacing wait in progress; later continuous frames follow the new rate. A rate of 0 or below
    /// paces at one frame per second.
    status_future set_fps(double fps) override;
    status_future set_integration_time(double milliseconds) override;
    status_future set_average(std::uint32_t count) override;
    /// `continuous(false)`.
    status_future abort() override;
    status_future auto_exp_cancel() override;
    status_future auto_exp_start() override;
    status_future set_auto_exp(bool on) override;
    status_future set_running(bool on) override;
    // The device id is ignored throughout: the replay keeps one value per setting.
    status_future set_trigger_mode(const std::string& device_id, const data::TriggerMode::TriggerMode& mode) override;
    status_future set_pixel_format(const std::string& device_id, const std::string& format) override;
    status_future set_gain(const std::string& device_id, double gain) override;
    status_future set_integration_time_multiplier(const std::string& device_id, double factor) override;
    void enable_node(const std::string& device_id, int node, bool enable) override;
    /// Stores the mode; runs no script.
    status_future set_operation_mode(data::OperatingMode::OperatingMode mode) override;
    /// Starts or stops the simulated continuous capture into the measurement queue. The stop's future is `done`
    /// once the capture thread has ended; it fails with exception_invalid_state "Internal continuous thread not
    /// stopping properly." when that takes over 2 s, or when called during destruction.
    status_future continuous(bool on) override;
    status_future set_binning(bool on) override;
    bool get_binning() const override;
    /// 0: there are no devices.
    std::uint64_t get_driver_queue_size(const std::string& device_id) const override;
    std::uint64_t get_hardware_queue_size(const std::string& device_id) const override;
    std::uint64_t get_driver_queue_used(const std::string& device_id) const override;
    std::uint64_t get_hardware_queue_used(const std::string& device_id) const override;
    void set_session_info(const session_info_t& info) override;
    session_info_t get_session_info() const override;
    /// The next replayed frame, named as the first frame of the next video number; waits for the preloader when
    /// no frame is ready. With `queue` it is also offered to the measurement queue (returned even when that is
    /// full). Throws exception_invalid_state when the context is destroyed while it waits.
    std::shared_future<measurement_ptr> capture(bool queue) override;
    std::optional<measurement_ptr> get_next_measurement(std::chrono::milliseconds timeout) override;
    bool has_next_measurement() const override;
    /// Throws exception_invalid_state "Video queue was not flushed." when a measurement arrived meanwhile; the
    /// queue limit is then 0.
    void flush_measurements() override;
    /// 0 is allowed: nothing is queued any more. The newest measurements beyond the limit are discarded.
    void set_measurement_queue_size(std::uint64_t size) override;
    std::uint64_t get_measurement_queue_size() const override;
    std::uint64_t get_measurement_queue_used() const override;
    std::uint32_t get_bandwidth() const override;
    std::uint32_t get_bandwidth(const std::string& device_id) const override;
    /// -1.0.
    double get_temperature(const std::string& device_id) const override;
    capability_set get_capabilities(const std::string& mode_name) const override;
    /// Throws std::out_of_range when the operating mode has no name.
    capability_set get_capabilities() const override;
    std::string get_pixel_format(const std::string& device_id) const override;
    /// The stored pixel format, alone.
    std::vector<std::string> get_available_pixel_formats(const std::string& device_id) const override;
    double get_gain(const std::string& device_id) const override;
    double get_integration_time_multiplier(const std::string& device_id) const override;
    std::uint32_t get_average() const override;
    double get_fps() const override;
    double get_integration_time() const override;
    bool get_auto_exp() const override;
    /// true.
    bool get_isOnline(std::string device_id) const override;
    data::OperatingMode::OperatingMode get_operation_mode() const override;
    bool get_running() const override;
    status_future set_auto_exp_comp(double value) override;
    status_future set_auto_exp_comp_2(double value) override;
    double get_auto_exp_comp() const override;
    double get_auto_exp_comp_2() const override;
    /// Throws exception_not_implemented.
    bool inject(std::uint64_t trigger_id, const inject_files& files) override;
    /// `hardware_ready`.
    std::uint8_t get_hardware_state() const override;
    /// nullptr.
    mods::IDevice* get_device(std::uint32_t position) const override;
    /// 0.
    std::uint64_t get_device_cnt() const override;

    /// Reaches the statistics and the shutdown from tests.
    friend struct SessionAcquisitionContextTestAccess;

private:
    /// One run of the simulated continuous capture, with a stop flag of its own so a later run never revives it.
    struct continuous_run;

    /// Body of "SessionPreloader".
    void loader();
    /// The oldest preloaded frame, waiting for one; empty once a stop is requested on `stop` (the run's, or the
    /// context's shutdown, which also stops the current run).
    measurement_ptr take_preloaded(std::stop_token stop);
    /// Body of one simulated continuous run.
    void run_continuous(const std::shared_ptr<continuous_run>& run);
    /// Stops and joins the preloader and every other thread (destructor and failed construction).
    void stop_threads() noexcept;

    /// Paces the continuous runs; the clock in place when the context was built.
    std::shared_ptr<common::Clock> clock_ = common::Clock::current();
    // Settings are atomic so callers may set and read them from any thread; the pixel format has its own lock.
    std::atomic<double> fps_{1.0};
    std::atomic<double> integration_time_{0.01};
    std::atomic<std::uint32_t> average_{1};
    std::atomic<bool> auto_exp_{false};
    std::atomic<double> auto_exp_comp_{1.0};
    std::atomic<double> auto_exp_comp_2_{1.0};
    std::atomic<bool> running_{false};
    std::atomic<data::TriggerMode::TriggerMode> trigger_mode_{data::TriggerMode::Software};
    mutable std::mutex pixel_format_mutex_;  // guards pixel_format_
    std::string pixel_format_;
    std::atomic<double> gain_{1.0};
    std::atomic<double> integration_time_multiplier_{1.0};
    std::atomic<bool> node_enabled_{true};
    std::atomic<data::OperatingMode::OperatingMode> operation_mode_{data::OperatingMode::Software};
    std::atomic<bool> binning_{false};
    // Session name and numbers; changed only under capture_mutex_.
    std::string session_name_ = "Auto";
    std::uint32_t video_no_ = 0;
    std::uint32_t sequence_no_ = 0;
    std::atomic<bool> preloader_stop_{false};
    std::vector<std::shared_ptr<data::SessionFile>> readers_;
    int reader_count_ = 4;
    std::shared_ptr<const factory::Calibration> calibration_;
    common::BoundedQueue<measurement_ptr> preloaded_{0, common::full_policy::refuse,
                                                     common::shrink_policy::drop_newest};
    std::thread preloader_;
    common::BoundedQueue<measurement_ptr> queue_{100, common::full_policy::refuse, common::shrink_policy::drop_newest};
    std::stop_source shutdown_;  ///< requested once the context stops its threads
    std::atomic<bool> continuous_{false};
    std::shared_ptr<continuous_run> current_run_;  // the latest run; under capture_mutex_
    mutable std::mutex
        capture_mutex_;  // guards captures, starts and stops, each continuous frame, and the session info
    std::unique_ptr<statistics_calculator> statistics_;
    std::unique_ptr<common::OwnedThreads> tasks_;  // continuous runs and stop tasks
};

}  // namespace halvex::acquisition
