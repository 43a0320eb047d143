/*
 * Pairs the host clock with the camera's tick counter and reads the camera's temperature, for two
 * steps of the link's worker. A sync first checks whether the last one is old enough, then picks
 * the command the camera supports, runs it and stores host time and ticks together in the shared
 * settings. The two steps treat failure differently: a failed sync throws, while a failed
 * temperature read is logged and gives 0.
 */
#include "clock_sync.hpp"

#include <chrono>
#include <mutex>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "baumer2_device_link.hpp"

namespace halvex::mods::baumer {
namespace impl::sync_helper {
namespace {
constexpr auto sync_period = std::chrono::milliseconds(10000);

Baumer2DeviceState::time_point host_now()
{
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}
}  // namespace

// Probes the camera's features in order of preference: the two latch commands, which capture a
// running counter, come before the reset, which restarts it. A camera with none of them ends in an
// exception.
sync_method determine_method_for_sync(BGAPI2::Device* device, const std::string& name)
{
    const std::string lead = "Used method for clock sync of device '" + name + "' is ";
    BGAPI2::NodeMap* features = device->GetRemoteNodeList();
    if (features->GetNodePresent("TimestampLatch")) {
        log_debug(lead + "'TimestampLatch'");
        return timestamp_latch;
    }
    if (features->GetNodePresent("GevTimestampControlLatch")) {
        log_debug(lead + "'GevTimestampControlLatch'");
        return gev_timestamp_latch;
    }
    if (features->GetNodePresent("GevTimestampControlReset")) {
        log_debug(lead + "'GevTimestampControlReset'");
        return timestamp_reset;
    }
    log_debug("Camera does not support any of the implemented sync mechanism");
    throw common::exception_hardware_malfunction(translate("hardware malfunction exception"), 1);
}

void synchronize_device(BGAPI2::Device* device, Baumer2DeviceState::time_point& host_time, std::uint64_t& device_ticks,
                        const std::string& name)
{
    try {
        const sync_method method = determine_method_for_sync(device, name);
        // `value` names the node that holds the latched ticks. It stays null for the reset method,
        // where the counter has just restarted and the ticks are taken as 0.
        const char* command = nullptr;
        const char* value = nullptr;
        switch (method) {
        case timestamp_reset: command = "GevTimestampControlReset"; break;
        case gev_timestamp_latch:
            command = "GevTimestampControlLatch";
            value = "GevTimestampValue";
            break;
        case timestamp_latch:
            command = "TimestampLatch";
            value = "TimestampLatchValue";
            break;
        default: throw common::exception_enum_not_handled(to_wmsg("sync method"), 1);
        }
        device->GetRemoteNode(command)->Execute();
        // Taken directly after the command and before the ticks are read back, so the time that
        // reading needs does not widen the gap between the two clocks.
        host_time = host_now();
        device_ticks = value != nullptr ? static_cast<std::uint64_t>(device->GetRemoteNode(value)->GetInt()) : 0;
    } catch (...) {
        // Callers see one exception type whatever failed, including the unsupported-camera case
        // thrown above.
        throw common::exception_hardware_malfunction(translate("Failed to synchronize device."), 1);
    }
}

bool synchronize_when_due(BGAPI2::Device* device, Baumer2DeviceState& state, Baumer2DeviceState::time_point now,
                          const std::string& name)
{
    // The cast drops fractions of a millisecond: an age of 10000.9 ms becomes 10000 and is not yet
    // due, 10001 ms is.
    const auto age = std::chrono::duration_cast<std::chrono::milliseconds>(now - state.sync_host_time);
    if (age <= sync_period) {
        return false;
    }
    log_debug("sync clock (last sync was " + std::to_string(age.count()) + "ms ago)");
    // The state's own fields are the outputs, so a successful sync also restarts the period.
    synchronize_device(device, state.sync_host_time, state.sync_device_timestamp, name);
    return true;
}

// A result of 0 also stands for no reading: the node is absent, its type is neither float nor
// integer, or the SDK failed.
double read_temperature(BGAPI2::Device* device, const std::string& name) noexcept
{
    try {
        BGAPI2::NodeMap* features = device->GetRemoteNodeList();
        if (features->GetNodePresent("DeviceTemperatureSelector")) {
            BGAPI2::Node* selector = device->GetRemoteNode("DeviceTemperatureSelector");
            // The selector is switched only if it offers "Sensor"; otherwise the temperature is
            // read with the selection the camera already has.
            if (selector->GetEnumNodeList()->GetNodePresent("Sensor")) {
                selector->SetString("Sensor");
            }
        }
        if (!features->GetNodePresent("DeviceTemperature")) {
            return 0;
        }
        BGAPI2::Node* temperature = device->GetRemoteNode("DeviceTemperature");
        const std::string kind = temperature->GetInterface().get();
        if (kind == "IFloat") {
            return temperature->GetDouble();
        }
        if (kind == "IInteger") {
            return static_cast<double>(temperature->GetInt());
        }
        return 0;
    } catch (const BGAPI2::Exceptions::IException& e) {
        log_debug("Unhandled exception while reading temperature. Reason: " + sdk::describe_short(e));
    } catch (...) {
        log_debug(name + " cannot read current temperature (unknown reason)");
    }
    return 0;
}

}  // namespace impl::sync_helper

void Baumer2DeviceLink::syncClock()
{
    // Held through the whole sync, so no other user of the settings sees a new host time next to
    // old ticks. The link must have its camera open, as `device` is used unchecked.
    auto settings = state->get_mutable_accessor();
    impl::sync_helper::synchronize_when_due(device, *settings, impl::sync_helper::host_now(), display_name);
}

void Baumer2DeviceLink::updateTemperature()
{
    // Loaded once, so the null check and the read below use the same pointer.
    BGAPI2::Device* const current = device;
    if (stop_requested || offline || current == nullptr) {
        return;
    }
    double temperature = 0;
    {
        // Released before the settings are locked, so a slow camera read does not keep the frame
        // path waiting for them.
        std::scoped_lock lock(baumer_sdk_static_mutex);
        temperature = impl::sync_helper::read_temperature(current, display_name);
    }
    // The accessor is a temporary that ends with this statement, so the observer is called without
    // the settings lock.
    state->get_mutable_accessor()->temperature = temperature;
    changed();
}

}  // namespace halvex::mods::baumer
