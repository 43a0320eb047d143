#pragma once
// The private state of the live acquisition context and the operations its parts share. Parts that own their state:
// the pending captures (pending_captures.hpp), the trigger bases (trigger_bases.hpp), the calls on all devices
// (device_broadcast.hpp), the script runners and the discard-triggers flag (script_runners.hpp), the operating mode
// and its switches (mode_switches.hpp), the initialized flag (initialization_flag.hpp), the threads
// (context_threads.hpp); the timings (context_timings.hpp), the frame gatherer (frame_gatherer.hpp) and the
// measurement assembler (measurement_assembler.hpp) are fixed once built. The operations are spread over files by
// concern: construction and threads (acquisition_context_lifecycle.cpp),
// device-wide settings (acquisition_settings.cpp), scripts (mode_scripts.cpp), capture
// (acquisition_context_capture.cpp), the data handler (acquisition_context_data_handler.cpp), measurement assembly
// (measurement_assembly.cpp), the measurement queue and injection (measurement_queue.cpp).
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <halvex/acquisition/acquisition_context.hpp>
#include <halvex/acquisition/acquisition_state.hpp>
#include <halvex/acquisition/auto_exposure_calculator.hpp>
#include <halvex/acquisition/device_map.hpp>
#include <halvex/acquisition/time_synchronizer.hpp>
#include <halvex/common/bounded_queue.hpp>
#include <halvex/common/clock.hpp>
#include <halvex/common/locked_type.hpp>
#include <halvex/common/relayed.hpp>
#include <halvex/computation/data_map.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/factory/calibration_sections.hpp>
#include <halvex/mods/cam.hpp>
#include <halvex/mods/device.hpp>

#include "context_threads.hpp"
#include "context_timings.hpp"
#include "device_broadcast.hpp"
#include "frame_gatherer.hpp"
#include "initialization_flag.hpp"
#include "measurement_assembler.hpp"
#include "mode_switches.hpp"
#include "pending_captures.hpp"
#include "script_runners.hpp"
#include "statistics_calculator.hpp"
#include "trigger_bases.hpp"

namespace halvex::acquisition {

struct AcquisitionContext::pimpl {
    using status_future = GenericAcquisitionContext::status_future;
    using measurement_ptr = GenericAcquisitionContext::measurement_ptr;
    using capability_set = GenericAcquisitionContext::capability_set;
    using file_credentials = GenericAcquisitionContext::file_credentials;

    /// One frame the primary device announced; trigger id 0 is a frame it lost.
    struct trigger_tuple_t {
        std::uint64_t trigger_id;
        double integration_time;  ///< ms, as the device reports it
    };

    explicit pimpl(std::shared_ptr<const factory::Calibration> calibration);
    /// Stops and joins every thread the context owns before the members go.
    ~pimpl();
    pimpl(const pimpl&) = delete;
    pimpl& operator=(const pimpl&) = delete;

    // Construction and threads (acquisition_context_lifecycle.cpp).
    /// The last construction step: the initialization and data-handler threads and the primary's callback. On a
    /// failure every thread already started is stopped and joined before the exception leaves.
    void start(data::OperatingMode::OperatingMode start_mode);
    /// Starts the thread that applies a session file's saved settings once the context is initialized.
    void start_session_setting_applier(std::shared_ptr<data::SessionFile> session);
    /// Sets the stop and discard flags and joins every thread; idempotent.
    void stop_threads() noexcept;
    void hardware_initialization(data::OperatingMode::OperatingMode start_mode);
    void apply_session_settings(const std::shared_ptr<data::SessionFile>& session);
    std::uint8_t hardware_state() const;
    capability_set capabilities_of(const std::string& mode_name) const;
    /// The device of `device_id` as a camera; throws exception_invalid_argument "Property '<property>' not
    /// supported for this device node." (or without a message of its own when `property` is empty).
    std::shared_ptr<mods::ICam> camera(const std::string& device_id, const char* property) const;
    bool stopping() const noexcept { return stop->load(); }

    // Capture and the software trigger (acquisition_context_capture.cpp).
    std::shared_future<measurement_ptr> capture(bool queue);
    /// Body of a "SoftwareTriggerHandler" thread: queues the measurement of `result` once it is ready.
    void queue_captured(const std::shared_future<measurement_ptr>& result);
    /// Called by the primary device on its driver thread for every frame it announces (primary_trigger.cpp).
    void primary_trigger_callback(std::uint64_t trigger_id, double integration_time);

    // Data handler (acquisition_context_data_handler.cpp).
    /// Bases every device's trigger ids on its next one and restarts averaging.
    void init_datahandler();
    /// Body of the data handler thread; returns once the stop flag is set.
    void datahandler2_async();
    /// The frames of every device for one trigger record, under the settings as they are now.
    frame_gatherer::gathered gather_frames(std::uint64_t trigger_id, const computation::data_map& accumulated);
    /// The trigger-id bases of the secondary devices skip the frame a lost primary frame stood for.
    void handle_lost_primary_frame();
    /// Advances the sequence number of the session (past 2147483614 to the next video number); returns a copy.
    file_credentials advance_session();

    // Measurement queue and injection (measurement_queue.cpp).
    void flush_measurements();
    std::uint32_t get_bandwidth() const;
    bool inject(std::uint64_t trigger_id, const GenericAcquisitionContext::inject_files& files);

    // Measurement assembly (measurement_assembly.cpp; the assembler in measurement_assembler.cpp).
    /// The context's answer to the assembler: the state's exposure values, and the setting on all devices.
    struct exposure_link final : exposure_feedback {
        explicit exposure_link(pimpl& context) : owner(context) {}
        reading exposure() const override;
        void set_integration_time(double milliseconds) override;
        pimpl& owner;
    };
    bool process_raw_data(const std::uint64_t& trigger_id, file_credentials info, computation::data_map collection,
                          double integration_time);
    /// A measurement of frame `frame_id` the full measurement queue refused: counted in the statistics, warned
    /// about, and announced as a dropped frame of the primary device.
    void count_dropped(std::uint64_t frame_id);
    measurement_ptr process_measurement(const computation::data_map& collection, double integration_time,
                                        const file_credentials& info, const capability_set& capabilities,
                                        data::OperatingMode::OperatingMode mode, std::optional<double> fps,
                                        std::uint64_t trigger_id);

    // Device-wide settings (acquisition_settings.cpp).
    status_future set_fps(double fps);
    status_future set_integration_time(double milliseconds);
    status_future set_average(std::uint32_t count);
    status_future set_auto_exp(bool on);
    status_future continuous(bool on);
    status_future abort();
    status_future set_running(bool on);
    status_future set_binning(bool on);
    status_future set_trigger_mode(const std::string& device_id, const data::TriggerMode::TriggerMode& mode);
    status_future set_pixel_format(const std::string& device_id, const std::string& format);
    status_future set_gain(const std::string& device_id, double gain);
    status_future set_integration_time_multiplier(const std::string& device_id, double factor);
    /// Takes the frame rate and integration time the primary device uses into the state, where no change of them
    /// waits for its answer; a device that reports 0 (or no number) keeps the context's own value.
    void adopt_primary_settings();

    // Scripts (mode_scripts.cpp).
    /// Runs the start script with the mode Changing and returns when it has ended or the stop flag is set.
    void execute_start_script();
    /// Starts the script of `mode` in the background; the future answers for the whole script.
    status_future execute_script(data::OperatingMode::OperatingMode mode);
    /// `execute_script`, with the switch's number.
    mode_switches::started start_switch(data::OperatingMode::OperatingMode mode);
    /// One command of a script; a mode switch it makes replaces `number` with that switch's.
    status_future execute_command(factory::command_wrapper command, std::uint64_t& number);
    /// Body of a runner thread: runs `script` of switch `number` until another switch overtakes it, and answers
    /// `own_result`'s promise unless a newer run did.
    void run_script(std::vector<factory::command_wrapper> script, status_future own_result, std::uint64_t number);
    void empty_queues();
    /// Starts a runner counted in by `runners.started`; counts it out again when no thread starts.
    void start_runner(std::function<void()> body);

    // Members, in the order they are built.
    /// Stamps, pauses and expiries read this clock: the one in place when the context was built.
    std::shared_ptr<common::Clock> clock = common::Clock::current();
    statistics_calculator fps_statistics;
    std::shared_ptr<common::locked_type<file_credentials>> session_info;
    context_timings timings;
    device_map devices;
    trigger_bases bases;
    factory::capabilities_t capabilities;
    // Created without limit; a full queue refuses, a lowered limit drops the newest entries.
    common::BoundedQueue<trigger_tuple_t> trigger_queue{common::BoundedQueue<trigger_tuple_t>::unbounded,
                                                        common::full_policy::refuse,
                                                        common::shrink_policy::drop_newest};
    common::BoundedQueue<measurement_ptr> measurement_queue{common::BoundedQueue<measurement_ptr>::unbounded,
                                                            common::full_policy::refuse,
                                                            common::shrink_policy::drop_newest};
    /// A capture files itself in its busy check (one step with it), then under the id the primary's next frame is
    /// expected to carry, and last under the id the primary's first trigger returned.
    pending_captures pending{clock};
    std::atomic<std::int32_t> averaging_position{0};
    /// Shared with the update threads, which may outlive the context.
    std::shared_ptr<common::locked_type<AcquisitionState>> state;
    mode_switches switches;
    std::shared_ptr<AutoExposureCalculator> auto_exposure;
    std::unique_ptr<TimeSynchronizer> time_synchronizer;
    frame_gatherer gatherer{devices, bases, *time_synchronizer, clock};
    factory::scripts_t scripts;
    std::shared_ptr<const factory::Calibration> calibration;
    exposure_link exposure{*this};
    measurement_assembler assembler;
    script_runners runners;
    /// Shared with the update threads, which may outlive the context.
    std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
    device_broadcast broadcast{devices, state, stop};
    initialization_flag initialization;
    /// Joined by the destructor after the stop flag is set.
    context_threads threads;
};

}  // namespace halvex::acquisition
