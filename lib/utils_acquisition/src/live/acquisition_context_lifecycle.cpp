// The live context's life cycle: construction of its private state, its threads, the hardware initialisation,
// the session-settings applier and destruction.
#include "acquisition_context_pimpl.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <future>
#include <limits>
#include <optional>
#include <utility>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/calibration_cache.hpp>
#include <halvex/mods/product.hpp>

#include "acquisition_settings_keys.hpp"
#include "thread_roles.hpp"

namespace halvex::acquisition {
namespace {
constexpr std::uint64_t default_queue_length = 5;

/// "acquisition_queue_length" as a limit; a negative value means nothing as a limit, so it falls back to 5.
std::uint64_t queue_length()
{
    const auto& settings = common::settings_file::instance("");
    const auto property = settings.get_property(acquisition_queue_length.id).node();
    const auto value = common::string_to_optional<int>(property.attribute("value").as_string());
    if (!value) {
        return default_queue_length;
    }
    // A configured 12 is used as it is and 0 is passed on as 0, while -3 gives 5 with a warning. A
    // setting that yields no number gives 5 silently.
    if (*value < 0) {
        log_warning("Acquisition Context: negative acquisition_queue_length " + std::to_string(*value) + ", using " +
                    std::to_string(default_queue_length));
        return default_queue_length;
    }
    return static_cast<std::uint64_t>(*value);
}
}  // namespace

// Members are built in the order the header declares them, whatever the order of this list. The
// clock must therefore be declared before the exposure calculator that copies its pointer, and the
// time synchronizer before the gatherer, whose default initializer dereferences it. Moving a
// declaration in the header can break this constructor.
AcquisitionContext::pimpl::pimpl(std::shared_ptr<const factory::Calibration> source)
    : session_info(common::locked_type<file_credentials>::make_shared(file_credentials{"Auto", 0, 0})),
      devices(source->get_devices()), capabilities(source->get_capabilities()),
      state(common::locked_type<AcquisitionState>::make_shared()),
      auto_exposure(std::make_shared<AutoExposureCalculator>(
          [calibration = source](const std::shared_ptr<data::Measurement>& measurement) {
              auto held = measurement;  // the module's interface takes a modifiable reference
              return calibration->get_product()->calcExposureMetrics(held);
          },
          [time = clock] { return time->now(); })),
      time_synchronizer(std::make_unique<TimeSynchronizer>(device_map(source->get_devices()))),
      scripts(source->get_scripts()), calibration(source),
      assembler(measurement_assembler::origin::of(*source), clock, auto_exposure, exposure)
{
    log_debug("create Acquisition Context");

    const std::uint64_t limit = queue_length();
    log_debug("Acquisition Context: set queue limits to " + std::to_string(limit));
    // Both queues start without a limit and get the same one here, before a thread or device
    // callback can push into them.
    trigger_queue.set_capacity(limit);
    measurement_queue.set_capacity(limit);

    const double max_time_max = common::settings_file::instance("").get(autoexp_max_time_max);
    log_debug("Acquisition Context: acquire state lock");
    {
        auto writable = state->get_mutable_accessor();
        writable->running = false;
        // The limits are set before the value, so the starting 500 is assigned to a field that
        // already has its range.
        writable->auto_exposure_max_time.set_limits(0.00001, max_time_max);
        writable->auto_exposure_max_time = 500.0;
        log_debug("Acquisition Context: set fps limit to 0.01 min ");
        // Built aside with its limits and then assigned whole, so the state takes over range and
        // value together. The integration time below is handled the same way.
        common::clampy<double> fps;
        fps.set_limits(0.01, std::numeric_limits<double>::max());
        fps = 1.0;
        writable->fps = fps;
        log_debug("Acquisition Context: set integration time limit to 0.01 min ");
        common::clampy<double> integration_time;
        integration_time.set_limits(0.01, std::numeric_limits<double>::max());
        integration_time = 100.0;
        writable->integration_time = integration_time;
        // Starting values no device was asked to apply: no answer is pending for them, so the devices' own values
        // may replace them once the start script has run (adopt_primary_settings).
        writable->fps.answer(common::relayed_types::update_status::done);
        writable->integration_time.answer(common::relayed_types::update_status::done);
        log_debug("Acquisition Context: set averaging to 1");
        writable->averaging = 1u;
        log_debug("Acquisition Context: set continuous integration to false");
        writable->continuous_integration = false;
        log_debug("Acquisition Context: set auto-exposure to false");
        writable->auto_exposure = false;
        log_debug("Acquisition Context: set preview mode to false");
        writable->binning = false;
    }
    log_debug("Acquisition Context: release state lock");

    devices.get_primary();  // refuses a calibration without a primary before any thread exists
}

AcquisitionContext::pimpl::~pimpl()
{
    // The threads must be joined before the device map is cleared, since they iterate over it and
    // call the devices. Doing it in the body also means that every member they use still exists.
    stop_threads();
    devices.clear();
}

void AcquisitionContext::pimpl::start(data::OperatingMode::OperatingMode start_mode)
{
    try {
        log_debug("Acquisition Context: detach hardware initialization thread");
        // Runs alongside the rest of start(): the scripts may still be busy when this function
        // returns. Until they succeed, the initialized flag stays down and the data handler drops
        // the records it takes.
        threads.start_initialization([this, start_mode] { hardware_initialization(start_mode); });

        log_debug("Acquisition Context: start data handler thread");
        // Shared with the thread's function, so the promise stays alive for the thread even if
        // start() has already moved on.
        const auto set_up = std::make_shared<std::promise<void>>();
        auto thread_set_up = set_up->get_future();
        threads.start_data_handler([this, set_up] {
            try {
                common::apply_thread_role_or_throw(data_handler_role(), "AcquisitionCoordinator");
            } catch (...) {
                // Carries the failure to the get() below, which rethrows it in the caller of
                // start(); the thread itself ends here.
                set_up->set_exception(std::current_exception());
                return;
            }
            // Answered before the loop begins, so start() waits for the thread's role only and not
            // for the loop, which runs until the stop flag is set.
            set_up->set_value();
            // The promise is already answered, so a failure from here on can no longer reach
            // start() and is reported in place.
            try {
                datahandler2_async();
            } catch (...) {
                common::exception_handler(translate("Data handler of the acquisition context failed."),
                                          common::level::error, false, "vurex_libs");
            }
        });
        thread_set_up.get();  // a scheduler the table lacks refuses the context
    } catch (...) {
        // A scheduler the table lacks (or no thread to start): nothing may keep running behind this object.
        stop_threads();
        throw;
    }

    for (const auto& [id, entry] : devices.entries()) {
        if (entry.primary) {
            log_debug("Acquisition Context: register primary data callback");
            // The callback keeps a bare pointer to this object, so it must be unregistered before
            // the object goes; stop_threads does that first. It is registered only after the data
            // handler thread is known to be running.
            entry.device->registerDataCallback([this](std::uint64_t trigger_id, double integration_time) {
                primary_trigger_callback(trigger_id, integration_time);
            });
            break;
        }
    }
}

// The order matters: first the devices stop calling in, then the flags are set, then sleepers are
// woken, and the join comes last. Joining any earlier would wait for threads that have not been
// told to end.
void AcquisitionContext::pimpl::stop_threads() noexcept
{
    for (const auto& [id, entry] : devices.entries()) {
        // Each device has its own try, so one that fails does not keep the others registered, and
        // nothing escapes this noexcept function, which would end the program.
        try {
            entry.device->unregisterDataCallback();
        } catch (...) {
            common::exception_handler(translate("Could not unregister the data callback of a device."),
                                      common::level::error, false, "vurex_libs");
        }
    }
    runners.discard();
    std::atomic_thread_fence(std::memory_order_seq_cst);
    stop->store(true);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    // Must follow the store to the stop flag: the session-settings thread may be waiting for an
    // initialization that will not come, and once woken it has to find the flag set.
    initialization.wake_waiters();
    threads.join_all();
}

// Runs the start script, takes over the primary's values, then runs the script of the start mode.
// The initialized flag is raised only at the end, so every early return leaves the context
// uninitialized.
void AcquisitionContext::pimpl::hardware_initialization(data::OperatingMode::OperatingMode start_mode)
{
    try {
        common::apply_thread_role_or_throw(device_communication_role(), "AcquisitionStartScriptRunner");

        log_debug("Acquisition Context: execute start script");
        execute_start_script();
        if (stopping()) {
            return;
        }
        adopt_primary_settings();
        log_debug("Acquisition Context: execute initial operation mode script");
        const status_future result = execute_script(start_mode);
        // Waits in slices instead of blocking in get(), so that stop_threads can join this thread
        // while the script's answer is still outstanding.
        while (result.wait_for(std::chrono::milliseconds(timings.wait_slice_ms)) != std::future_status::ready) {
            if (stopping()) {
                return;
            }
        }
        try {
            // Logs the same text as the branch below but does not return, so the context still
            // becomes initialized after failed commands.
            result.get();
        } catch (const common::exception_vector&) {
            // Failed commands are reported one by one; the devices are still usable.
            common::exception_handler(translate("Fatal error in AquisitionContext intitialization. Aborting"),
                                      common::level::fatal, false, "vurex_libs");
        } catch (...) {
            common::exception_handler(translate("Fatal error in AquisitionContext intitialization. Aborting"),
                                      common::level::fatal, false, "vurex_libs");
            return;  // stays uninitialized: hardware state 0, captures refused
        }

        // From here on captures are accepted, the data handler processes records instead of
        // dropping them, and a waiting session-settings thread goes on.
        initialization.raise();
        std::atomic_thread_fence(std::memory_order_seq_cst);
        runners.clear_when_idle();
        log_debug("Acquisition Context: successfully initialized!");
    } catch (...) {
        common::exception_handler(translate("Acquisition context initialization failed."), common::level::error, false,
                                  "vurex_libs");
    }
}

void AcquisitionContext::pimpl::start_session_setting_applier(std::shared_ptr<data::SessionFile> session)
{
    // The thread's function owns a share of the session file, so the caller may let go of its own
    // at once. Failures are logged in the thread and do not reach the caller.
    threads.start_session_setting_applier([this, session = std::move(session)] {
        try {
            common::apply_thread_role_or_throw(device_communication_role(), "AcquisitionSessionSettingApplier");
            apply_session_settings(session);
        } catch (...) {
            common::exception_handler(translate("Could not apply the settings of the session file."),
                                      common::level::error, false, "vurex_libs");
        }
    });
}

void AcquisitionContext::pimpl::apply_session_settings(const std::shared_ptr<data::SessionFile>& session)
{
    // Applied any earlier, the recorded values could be overwritten by the start script and the
    // start mode's script. The wait also ends on a stop, hence the check that follows.
    initialization.wait(*stop);
    if (stopping()) {
        return;
    }

    const data::SessionFileHeader header = session->get_header();
    // Counts stored frames: a recording whose slots were all dropped has no frame to read.
    if (session->frames(data::SessionFile::ReadType::stored_frames) > 0) {
        const auto first = session->read(0, data::SessionFile::ReadType::stored_frames);
        const double integration_time = first->get_integrationTime();
        bool binning = false;
        for (const auto& entry : calibration->get_devices()) {
            // Devices that are not cameras have no such settings and are passed over.
            const auto camera = std::dynamic_pointer_cast<mods::ICam>(entry.device);
            if (!camera) {
                continue;
            }
            // A camera without an info entry in the recorded frame keeps its current multiplier,
            // gain and pixel format.
            const auto items = first->getData().find(camera->get_channelName() + "_info");
            if (items == first->getData().end() || items->second.empty()) {
                continue;
            }
            const auto info = std::dynamic_pointer_cast<const data::CamDataInfo>(items->second.front());
            if (!info) {
                continue;
            }
            const std::string id = camera->get_ID();
            // The recorded time of the camera relative to the frame's own integration time: 50 ms
            // in a frame of 100 ms gives a multiplier of 0.5.
            set_integration_time_multiplier(id, info->integration_time_ms / integration_time);
            set_gain(id, info->gain);
            log_debug("Set saved pixel format for Device: " + info->pixel_format);
            set_pixel_format(id, info->pixel_format);
            // Binning is one setting for all devices, so the last camera with an info entry
            // decides. If none has one, binning is switched off.
            binning = info->binning;
        }
        set_binning(binning);
        // Single-frame recordings store 0, with which no later capture would trigger at all.
        set_average(static_cast<std::uint32_t>(std::max<std::uint64_t>(1, first->get_numAvg())));
        set_integration_time(integration_time);
    }
    // Runs even when the session holds no stored frame, so the recorded mode is restored in that
    // case too. Without a recorded frame rate the function returns without waiting for the script.
    const status_future mode_set = execute_script(header.operating_mode);
    if (header.fps) {
        // After the mode's script, whose own frame rate would otherwise replace the recorded one.
        while (mode_set.wait_for(std::chrono::milliseconds(timings.wait_slice_ms)) != std::future_status::ready) {
            if (stopping()) {
                return;
            }
        }
        set_fps(*header.fps);
    }
}

std::uint8_t AcquisitionContext::pimpl::hardware_state() const
{
    if (!initialization.raised()) {
        return hardware_not_ready;
    }
    bool primary_missing = false;
    bool other_missing = false;
    for (const auto& [id, entry] : devices.entries()) {
        if (!entry.device->get_IsAvailable()) {
            (entry.primary ? primary_missing : other_missing) = true;
        }
    }
    // A missing primary outweighs everything else: it gives not ready even if all secondaries are
    // there, while a missing secondary alone gives degraded.
    if (primary_missing) {
        return hardware_not_ready;
    }
    return other_missing ? hardware_degraded : hardware_ready;
}

AcquisitionContext::capability_set AcquisitionContext::pimpl::capabilities_of(const std::string& mode_name) const
{
    const auto found = capabilities.find(mode_name);
    // A mode the calibration does not list yields an empty set and not an error.
    return found == capabilities.end() ? capability_set{} : capability_set(found->second.begin(), found->second.end());
}

std::shared_ptr<mods::ICam> AcquisitionContext::pimpl::camera(const std::string& device_id, const char* property) const
{
    auto camera = std::dynamic_pointer_cast<mods::ICam>(devices.get(device_id).device);
    if (!camera) {
        // The property text is dereferenced here, so callers must pass an empty string and not a
        // null pointer when they have no name to give.
        if (*property == '\0') {
            throw common::exception_invalid_argument(translate("invalid argument exception"), 1);
        }
        throw common::exception_invalid_argument(
            translate("Property '" + std::string(property) + "' not supported for this device node."), 1);
    }
    return camera;
}

}  // namespace halvex::acquisition
