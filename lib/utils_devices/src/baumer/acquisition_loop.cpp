// The link's periodic pass: watch the connection, reconnect, report skipped frames, apply settings, read the
// temperature, keep the clock in step, pace. Also the software trigger and the acquisition stop.
#include "loop_rules.hpp"

#include <chrono>
#include <mutex>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "baumer2_device_link.hpp"
#include "settings_value.hpp"

namespace halvex::mods::baumer {
namespace {

/// "max_property_update_delay" in ms, read once per process; 100 when absent or not a number.
int max_property_wait_time()
{
    // A function-local static is initialised under the language's own guard, so several link
    // threads may make the first call at once.
    static const int wait_ms = settings_int("max_property_update_delay", 100);
    return wait_ms;
}

}  // namespace

namespace impl {

// The age is cut to whole milliseconds and must exceed 1000: 1000.9 ms counts as 1000 and is not
// due, 1001 ms is. The steady clock keeps changes of the system time out of this.
bool temperature_due(bool first_pass, std::chrono::steady_clock::time_point last,
                     std::chrono::steady_clock::time_point now)
{
    return first_pass || std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count() > 1000;
}

// What is left of the pass's time budget, never negative: with a delay of 100 ms, a pass that took
// 30 ms gives 70, one that took 100 ms or longer gives 0.
std::chrono::milliseconds pass_pause(std::chrono::milliseconds elapsed, int delay_ms)
{
    return delay_ms > elapsed.count() ? std::chrono::milliseconds(delay_ms - elapsed.count())
                                      : std::chrono::milliseconds(0);
}

}  // namespace impl

void Baumer2DeviceLink::acquisitionLoop()
{
    auto last_temperature = std::chrono::steady_clock::now();
    common::apply_thread_role(communication_role_, "BaumerDeviceLink");
    log_debug(display_name + " acquisition loop");
    bool first_pass = true;
    while (!stop_requested) {
        const auto pass_start = std::chrono::system_clock::now();
        try {
            detectConnectionLoss();
            attemptReconnect();
            // The steps below need a camera, and the reconnect attempt may have ended without one.
            // A stop may also have been requested since the loop condition was tested.
            if (device.load() == nullptr || stop_requested) {
                log_debug(display_name + " acquisition loop canceled (device link lost or cancellation request)");
                continue;
            }
            detectFrameDrop();
            const int wait_ms = max_property_wait_time();
            updateParams(false);
            const auto now = std::chrono::steady_clock::now();
            // The time stamp moves on only after a successful reading, and first_pass is cleared
            // only at the end of a complete pass. A reading that throws is therefore due again in
            // the next pass that gets this far.
            if (impl::temperature_due(first_pass, last_temperature, now)) {
                updateTemperature();
                last_temperature = now;
            }
            syncClock();
            const auto pause_for = impl::pass_pause(
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now() - pass_start),
                wait_ms);
            if (pause_for.count() > 0) {
                pause(pause_for);
            }
            first_pass = false;
        } catch (const common::exception_base& e) {
            log_debug(display_name + " unhandled exception in device thread: " + e.pretty());
            resume_after_failure();
        } catch (const BGAPI2::Exceptions::IException& e) {
            log_debug(display_name + " unhandled exception in device thread: " + sdk::describe_short(e));
            resume_after_failure();
        }
        // Keeps at least a short gap after a completed pass that used up its whole budget, where
        // no other pause was made, and after a handled failure.
        pause(std::chrono::milliseconds(1));
    }
    log_debug(display_name + " acquisition loop terminated");
}

// Called from the handlers in acquisitionLoop, so the thread survives the failure and the loop
// carries on with its next pass.
void Baumer2DeviceLink::resume_after_failure()
{
    log_info(wformat(translate("Unhandled exception in acquisition thread of device {1}. Trying to resume.")) %
                 to_wstr_replacing(display_name),
             "vurex_libs");
    // Closed, not only forgotten: a camera left open could not be opened again by the next pass.
    offline = true;
    // Runs while both pointers still hold their values. Once device is null, the loop's null test
    // skips the camera work until a reconnect has set it again.
    tearDown(false);
    device = nullptr;
    data_stream = nullptr;
}

// Takes the SDK mutex itself; code that already holds it calls execute_software_trigger_locked
// directly.
void Baumer2DeviceLink::executeSoftwareTrigger()
{
    std::scoped_lock lock(baumer_sdk_static_mutex);
    execute_software_trigger_locked();
}

// Expects the caller to hold baumer_sdk_static_mutex. A failure is only logged, so the caller gets
// no sign of it.
void Baumer2DeviceLink::execute_software_trigger_locked()
{
    log_debug(display_name + " updateParams -> perform soft-trigger");
    const auto failed = [&] {
        log_error(wformat(translate("Device {1} has major problems obtaining data (trigger failed).")) %
                      to_wstr_replacing(display_name),
                  "vurex_libs");
    };
    // Read once, so that the null test and the call below use the same pointer even if the member
    // changes in between.
    BGAPI2::Device* const camera = device;
    if (camera == nullptr) {
        failed();  // not connected: there is no camera to trigger
        return;
    }
    try {
        camera->GetRemoteNode("TriggerSoftware")->Execute();
    } catch (const BGAPI2::Exceptions::IException& e) {
        log_debug(sdk::describe(e));
        failed();
    }
}

// Requires a non-null device. The camera is told to stop before the host's stream; if that command
// throws, the stream is left as it is and the result is false.
bool Baumer2DeviceLink::stopAcquisition()
{
    log_debug(display_name + " stop acquisition");
    try {
        device.load()->GetRemoteNode("AcquisitionStop")->Execute();
        // Having no stream is not a failure: the camera's stop command alone is enough for true.
        if (BGAPI2::DataStream* const stream = data_stream; stream != nullptr) {
            stream->StopAcquisition();
        }
        return true;
    } catch (const BGAPI2::Exceptions::IException& e) {
        log_debug(sdk::describe(e));
        log_error(wformat(translate("Could not stop acquisition on device {1}. Try reboot the camera.")) %
                      to_wstr_replacing(display_name),
                  "vurex_libs");
        return false;
    }
}

}  // namespace halvex::mods::baumer
