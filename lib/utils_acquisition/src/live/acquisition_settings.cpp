// Device-wide settings of the live context and the setters that address one device.
#include <cmath>
#include <exception>
#include <memory>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/translation.hpp>

#include "acquisition_context_pimpl.hpp"
#include "acquisition_settings_keys.hpp"

namespace halvex::acquisition {

using status_future = AcquisitionContext::pimpl::status_future;

namespace {
/// `value` clamped into the limits of `limits`, as the member would store it.
common::clampy<double> clamped(common::clampy<double> limits, double value)
{
    // The assignment does the clamping and keeps the limits; the parameter is a copy, so the
    // member read by the caller stays untouched until its own set().
    limits = value;
    return limits;
}
}  // namespace

// Stores the clamped rate, derives the longest auto exposure time from it and leaves the sending
// to a broadcast thread. That thread reads the value back under the state lock, so it gets it once
// this method has released the accessor.
status_future AcquisitionContext::pimpl::set_fps(double fps)
{
    // Read once per process, at the first call; a later change of the setting has no effect here.
    static const double factor = common::settings_file::instance("").get(autoexp_max_fps_factor_setter);
    auto writable = state->get_mutable_accessor();
    const auto future = writable->fps.set(clamped(writable->fps.value(), fps));
    // Has to follow the set above, because it divides by the rate as clamped, not as requested.
    // With a factor of 0.9 and 25 fps the limit is 1000 * 0.9 / 25 = 36 ms.
    writable->auto_exposure_max_time = 1000.0 * factor / writable->fps.value().value();
    broadcast.on_all(&mods::IDevice::set_FPS, &AcquisitionState::fps, future);
    return future;
}

status_future AcquisitionContext::pimpl::set_integration_time(double milliseconds)
{
    auto writable = state->get_mutable_accessor();
    const auto future = writable->integration_time.set(clamped(writable->integration_time.value(), milliseconds));
    broadcast.on_all(&mods::ICam::set_IntegrationTime, &AcquisitionState::integration_time, future);
    // Restarts the settling time, so that calculate() skips measurements captured with the
    // previous integration time.
    auto_exposure->reset_to_now();
    return future;
}

// Nothing is broadcast for the count, so the change is answered here, before the lock is released.
// The auto exposure reset keeps measurements captured before the change from being used for a
// correction.
status_future AcquisitionContext::pimpl::set_average(std::uint32_t count)
{
    auto writable = state->get_mutable_accessor();
    const auto future = writable->averaging.set(count);
    log_debug("averaging changed to: " + std::to_string(count));
    auto_exposure->reset_to_now();
    writable->averaging.answer(common::relayed_types::update_status::done);
    return future;
}

status_future AcquisitionContext::pimpl::set_auto_exp(bool on)
{
    auto writable = state->get_mutable_accessor();
    const auto future = writable->auto_exposure.set(on);
    // Switching on starts a fresh settling time, so a measurement captured earlier cannot cause a
    // correction; switching off has nothing to restart.
    if (on) {
        auto_exposure->reset_to_now();
    }
    writable->auto_exposure.answer(common::relayed_types::update_status::done);
    return future;
}

// Starts or stops the capture on the devices. In software mode both directions are refused, and
// the state and the devices stay as they were.
status_future AcquisitionContext::pimpl::continuous(bool on)
{
    if (switches.mode() == data::OperatingMode::Software) {
        // The refusal travels in the returned future instead of being thrown, so a caller meets it
        // at get(), as it does a device failure.
        std::promise<common::relayed_types::update_status> refused;
        refused.set_exception(std::make_exception_ptr(
            common::exception_invalid_state(translate("Continuous property not available in software mode."), 1)));
        return refused.get_future().share();
    }
    if (on) {
        log_debug("start continuous capture");
        // Done before the state lock is taken and before a device is told to run.
        init_datahandler();
    } else {
        log_debug("stop continuous capture");
    }
    auto writable = state->get_mutable_accessor();
    const auto future = writable->running.set(on);
    broadcast.on_all(&mods::IDevice::set_Run, &AcquisitionState::running, future);
    return future;
}

// Stops like continuous(false) but without the mode check, so it also works in software mode.
status_future AcquisitionContext::pimpl::abort()
{
    auto writable = state->get_mutable_accessor();
    const auto future = writable->running.set(false);
    broadcast.on_all(&mods::IDevice::set_Run, &AcquisitionState::running, future);
    return future;
}

// Changes the running flag alone; continuous() and abort() are the ones that also tell the
// devices.
status_future AcquisitionContext::pimpl::set_running(bool on)
{
    // No device applies it, so like the other such settings it is answered at once.
    auto writable = state->get_mutable_accessor();
    const auto future = writable->running.set(on);
    writable->running.answer(common::relayed_types::update_status::done);
    return future;
}

// Sent through the camera form of the setter, so the broadcast passes over devices that are not
// cameras.
status_future AcquisitionContext::pimpl::set_binning(bool on)
{
    auto writable = state->get_mutable_accessor();
    const auto future = writable->binning.set(on);
    broadcast.on_all(&mods::ICam::set_binning, &AcquisitionState::binning, future);
    return future;
}

// Takes over the frame rate and integration time the primary device already uses. Nothing is
// broadcast, and both changes are answered as done at once.
void AcquisitionContext::pimpl::adopt_primary_settings()
{
    const auto primary = devices.get_primary().device;
    const auto camera = std::dynamic_pointer_cast<mods::ICam>(primary);
    // Asked with no lock held: a device answers on its own time.
    const double fps = primary->get_FPS();
    // A primary that is no camera yields 0.0, which `usable` rejects, so the stored integration
    // time is kept. NaN, infinite and negative answers are rejected the same way.
    const double integration_time = camera ? camera->get_IntegrationTime() : 0.0;
    const auto usable = [](double value) { return std::isfinite(value) && value > 0.0; };

    auto writable = state->get_mutable_accessor();
    // The device was asked before the lock was taken, so a setter may have run in between. Its
    // pending change wins over the older value read from the device.
    if (usable(fps) && !writable->fps.pending()) {
        writable->fps.set(clamped(writable->fps.value(), fps));
        writable->fps.answer(common::relayed_types::update_status::done);
    }
    if (usable(integration_time) && !writable->integration_time.pending()) {
        writable->integration_time.set(clamped(writable->integration_time.value(), integration_time));
        writable->integration_time.answer(common::relayed_types::update_status::done);
    }
}

// This and the setters below address one device and return that device's own future; the shared
// state is neither locked nor changed here.
status_future AcquisitionContext::pimpl::set_trigger_mode(const std::string& device_id,
                                                          const data::TriggerMode::TriggerMode& mode)
{
    return devices.get(device_id).device->set_TriggerMode(mode);
}

status_future AcquisitionContext::pimpl::set_pixel_format(const std::string& device_id, const std::string& format)
{
    return camera(device_id, "set_pixel_format")->set_pixelFormat(format);
}

status_future AcquisitionContext::pimpl::set_gain(const std::string& device_id, double gain)
{
    return camera(device_id, "set_gain")->set_Gain(gain);
}

status_future AcquisitionContext::pimpl::set_integration_time_multiplier(const std::string& device_id, double factor)
{
    return camera(device_id, "set_integration_time_multiplier")->set_IntegrationTimeFacts(factor);
}

}  // namespace halvex::acquisition
