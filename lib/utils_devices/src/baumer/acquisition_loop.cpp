// The link's periodic pass: watch the connection, reconnect, pace.
#include <chrono>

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
    static const int wait_ms = settings_int("max_property_update_delay", 100);
    return wait_ms;
}

}  // namespace

void Baumer2DeviceLink::acquisitionLoop()
{
    common::apply_thread_role(communication_role_, "BaumerDeviceLink");
    log_debug(display_name + " acquisition loop");
    const int wait_ms = max_property_wait_time();
    while (!stop_requested) {
        const auto pass_start = std::chrono::system_clock::now();
        try {
            detectConnectionLoss();
            attemptReconnect();
            if (device.load() == nullptr || stop_requested) {
                log_debug(display_name + " acquisition loop canceled (device link lost or cancellation request)");
                continue;
            }
            const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::system_clock::now() - pass_start)
                                     .count();
            if (wait_ms > elapsed) {
                pause(std::chrono::milliseconds(wait_ms - elapsed));
            }
        } catch (const common::exception_base& e) {
            log_debug(display_name + " unhandled exception in device thread: " + e.pretty());
            resume_after_failure();
        } catch (const BGAPI2::Exceptions::IException& e) {
            log_debug(display_name + " unhandled exception in device thread: " + sdk::describe_short(e));
            resume_after_failure();
        }
        pause(std::chrono::milliseconds(1));
    }
    log_debug(display_name + " acquisition loop terminated");
}

void Baumer2DeviceLink::resume_after_failure()
{
    log_info(wformat(translate("Unhandled exception in acquisition thread of device {1}. Trying to resume.")) %
                 to_wstr_replacing(display_name),
             "vurex_libs");
    // Closed, not only forgotten: a camera left open could not be opened again by the next pass.
    offline = true;
    tearDown(false);
    device = nullptr;
    data_stream = nullptr;
}

}  // namespace halvex::mods::baumer
