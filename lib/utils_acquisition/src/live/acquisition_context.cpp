// The live context's façade: each public operation forwards to the private state (acquisition_context_pimpl.hpp),
// whose life cycle is in acquisition_context_lifecycle.cpp.
#include <halvex/acquisition/acquisition_context.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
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

#include "acquisition_context_pimpl.hpp"

namespace halvex::acquisition {

namespace {
// Hands the pointer back after the check, so it can be used inside an initialiser list and a null
// source is refused before anything is built from it. The text names the source, as in "No
// calibration given for the acquisition context."
template <class Source>
std::shared_ptr<Source> required(std::shared_ptr<Source> source, const char* what)
{
    if (!source) {
        throw common::exception_invalid_argument(std::string("No ") + what + " given for the acquisition context.", 1);
    }
    return source;
}

// Runs while the session constructor is still preparing its delegation, so a null session or an
// unreadable calibration record ends construction before any context state exists.
std::shared_ptr<const factory::Calibration> calibration_of(const std::shared_ptr<data::SessionFile>& session)
{
    const auto record = required(session, "session file")->read_calib_file();
    return factory::CalibrationCache::get_instance().get_Calibration(record->stored_calibration, record->stored_delta);
}
}  // namespace

// Starting is a separate step after the private state is fully built. If it throws, impl_ is
// destroyed as a member, but the destructor of the context does not run.
AcquisitionContext::AcquisitionContext(std::shared_ptr<const factory::Calibration> calibration)
    : impl_(std::make_unique<pimpl>(required(std::move(calibration), "calibration")))
{
    impl_->start(impl_->scripts.start_mode);
}

// The delegated constructor has already started the context when this body runs. The object counts
// as constructed from then on, so an exception thrown here does run the destructor. The session is
// moved only now because calibration_of had to read it first.
AcquisitionContext::AcquisitionContext(std::shared_ptr<data::SessionFile> session)
    : AcquisitionContext(calibration_of(session))
{
    log_debug("Acquisition Context: acquire state lock");
    impl_->start_session_setting_applier(std::move(session));
}

// Defaulted in this file because destroying the unique_ptr needs the complete pimpl type, which
// the private header included above provides.
AcquisitionContext::~AcquisitionContext() = default;

// Like the setters that follow, this passes on the future it gets from the private state, so the
// caller decides whether to wait for the outcome.
AcquisitionContext::status_future AcquisitionContext::set_fps(double fps)
{
    return impl_->set_fps(fps);
}
AcquisitionContext::status_future AcquisitionContext::set_integration_time(double milliseconds)
{
    return impl_->set_integration_time(milliseconds);
}
AcquisitionContext::status_future AcquisitionContext::set_average(std::uint32_t count)
{
    return impl_->set_average(count);
}
AcquisitionContext::status_future AcquisitionContext::abort()
{
    return impl_->abort();
}
AcquisitionContext::status_future AcquisitionContext::auto_exp_cancel()
{
    return impl_->set_auto_exp(false);
}
AcquisitionContext::status_future AcquisitionContext::auto_exp_start()
{
    return impl_->set_auto_exp(true);
}
AcquisitionContext::status_future AcquisitionContext::set_auto_exp(bool on)
{
    return impl_->set_auto_exp(on);
}
AcquisitionContext::status_future AcquisitionContext::set_running(bool on)
{
    return impl_->set_running(on);
}
AcquisitionContext::status_future AcquisitionContext::set_trigger_mode(const std::string& device_id,
                                                                       const data::TriggerMode::TriggerMode& mode)
{
    return impl_->set_trigger_mode(device_id, mode);
}
AcquisitionContext::status_future AcquisitionContext::set_pixel_format(const std::string& device_id,
                                                                       const std::string& format)
{
    return impl_->set_pixel_format(device_id, format);
}
AcquisitionContext::status_future AcquisitionContext::set_gain(const std::string& device_id, double gain)
{
    return impl_->set_gain(device_id, gain);
}
AcquisitionContext::status_future AcquisitionContext::set_integration_time_multiplier(const std::string& device_id,
                                                                                      double factor)
{
    return impl_->set_integration_time_multiplier(device_id, factor);
}
// Talks to the device directly and returns no future, unlike the setters around it, so there is
// nothing to wait on afterwards.
void AcquisitionContext::enable_node(const std::string& device_id, int node, bool enable)
{
    impl_->devices.get(device_id).device->setNode(node, enable);
}
// Both refusals are thrown by the call itself, before a future exists, and leave the current mode
// unchanged. An accepted mode is switched to by running its script.
AcquisitionContext::status_future AcquisitionContext::set_operation_mode(data::OperatingMode::OperatingMode mode)
{
    if (!data::OperatingMode::dict2.contains(mode)) {
        // Stored, a mode without a name would make every later get_capabilities() fail.
        throw common::exception_invalid_argument(
            "Operating mode " + std::to_string(static_cast<int>(mode)) + " has no name.", 1);
    }
    // Has to follow the name check: the message looks the name up with at(), which would throw
    // out_of_range for a mode that has none.
    if (!impl_->scripts.mode_scripts.contains(mode)) {
        // Switched to, the devices would keep the previous mode's set-up while the context claims another.
        throw common::exception_invalid_argument("The calibration '" + impl_->calibration->path().string() +
                                                     "' offers no operating mode '" +
                                                     data::OperatingMode::dict2.at(mode) + "'.",
                                                 1);
    }
    return impl_->execute_script(mode);
}
AcquisitionContext::status_future AcquisitionContext::continuous(bool on)
{
    return impl_->continuous(on);
}
AcquisitionContext::status_future AcquisitionContext::set_binning(bool on)
{
    return impl_->set_binning(on);
}
// Answers from the shared state and does not ask a device, as the getters for averaging, fps,
// integration time, auto exposure and running do.
bool AcquisitionContext::get_binning() const
{
    return impl_->state->get_accessor()->binning.value();
}
// This and the three queue getters below ask the device itself on each call, so two calls in a row
// may give different answers.
std::uint64_t AcquisitionContext::get_driver_queue_size(const std::string& device_id) const
{
    return impl_->devices.get(device_id).device->get_driver_queue_size();
}
std::uint64_t AcquisitionContext::get_hardware_queue_size(const std::string& device_id) const
{
    return impl_->devices.get(device_id).device->get_hardware_queue_size();
}
std::uint64_t AcquisitionContext::get_driver_queue_used(const std::string& device_id) const
{
    return impl_->devices.get(device_id).device->get_driver_queue_used();
}
std::uint64_t AcquisitionContext::get_hardware_queue_used(const std::string& device_id) const
{
    return impl_->devices.get(device_id).device->get_hardware_queue_used();
}
void AcquisitionContext::set_session_info(const session_info_t& info)
{
    // Replaces name and numbers together under one accessor. The data handler thread advances the
    // numbers before it hands them to assembly, so the next measurement carries the advanced
    // numbers and not the ones set here.
    auto writable = impl_->session_info->get_mutable_accessor();
    *writable = file_credentials{info.name, info.video_no, info.sequence_no};
}
AcquisitionContext::session_info_t AcquisitionContext::get_session_info() const
{
    auto readable = impl_->session_info->get_accessor();
    return session_info_t{readable->name, readable->video_no, readable->sequence_no};
}
std::shared_future<AcquisitionContext::measurement_ptr> AcquisitionContext::capture(bool queue)
{
    return impl_->capture(queue);
}
// Removes the measurement it returns, so with several consumers each measurement reaches one of
// them. An empty optional means that none was obtained within the timeout.
std::optional<AcquisitionContext::measurement_ptr>
AcquisitionContext::get_next_measurement(std::chrono::milliseconds timeout)
{
    return impl_->measurement_queue.pop_for(timeout);
}
// Only a snapshot: another consumer may take the measurement before the caller does, so the result
// of get_next_measurement still has to be checked.
bool AcquisitionContext::has_next_measurement() const
{
    return !impl_->measurement_queue.empty();
}
void AcquisitionContext::flush_measurements()
{
    impl_->flush_measurements();
}
void AcquisitionContext::set_measurement_queue_size(std::uint64_t size)
{
    impl_->measurement_queue.set_capacity(size);
}
// The limit of the queue, whereas get_measurement_queue_used gives the number of measurements
// waiting in it.
std::uint64_t AcquisitionContext::get_measurement_queue_size() const
{
    return impl_->measurement_queue.capacity();
}
std::uint64_t AcquisitionContext::get_measurement_queue_used() const
{
    return impl_->measurement_queue.size();
}
std::uint32_t AcquisitionContext::get_bandwidth() const
{
    return impl_->get_bandwidth();
}
std::uint32_t AcquisitionContext::get_bandwidth(const std::string& device_id) const
{
    return impl_->devices.get(device_id).device->get_bandwidth();
}
double AcquisitionContext::get_temperature(const std::string& device_id) const
{
    return impl_->devices.get(device_id).device->get_temperature();
}
AcquisitionContext::capability_set AcquisitionContext::get_capabilities(const std::string& mode_name) const
{
    return impl_->capabilities_of(mode_name);
}
// Looks up the name of the current mode and then takes the same path as the overload with a name.
// The lookup throws for a nameless mode, which set_operation_mode therefore refuses.
AcquisitionContext::capability_set AcquisitionContext::get_capabilities() const
{
    return impl_->capabilities_of(data::OperatingMode::dict2.at(get_operation_mode()));
}
// Pixel formats, gain and the integration time factor are read from cameras, so these four getters
// use the camera lookup and not the general device list.
std::string AcquisitionContext::get_pixel_format(const std::string& device_id) const
{
    return impl_->camera(device_id, "")->get_pixelFormat();
}
std::vector<std::string> AcquisitionContext::get_available_pixel_formats(const std::string& device_id) const
{
    return impl_->camera(device_id, "")->get_availablePixelFormats();
}
double AcquisitionContext::get_gain(const std::string& device_id) const
{
    return impl_->camera(device_id, "get_gain")->get_Gain();
}
double AcquisitionContext::get_integration_time_multiplier(const std::string& device_id) const
{
    return impl_->camera(device_id, "get_integration_time_multiplier")->get_IntegrationTimeFacts();
}
// The same value the data handler thread reads for each set to decide when a measurement is
// complete; there a count of 0 works like 1.
std::uint32_t AcquisitionContext::get_average() const
{
    return impl_->state->get_accessor()->averaging.value();
}
// This value also steers frame matching: in internal mode the data handler allows a deviation of
// 1000 / fps milliseconds, so 25 fps gives 40.
double AcquisitionContext::get_fps() const
{
    return impl_->state->get_accessor()->fps.value().value();
}
double AcquisitionContext::get_integration_time() const
{
    return impl_->state->get_accessor()->integration_time.value().value();
}
bool AcquisitionContext::get_auto_exp() const
{
    return impl_->state->get_accessor()->auto_exposure.value();
}
bool AcquisitionContext::get_isOnline(std::string device_id) const
{
    return impl_->devices.get(std::move(device_id)).device->get_IsAvailable();
}
data::OperatingMode::OperatingMode AcquisitionContext::get_operation_mode() const
{
    return impl_->switches.mode();
}
bool AcquisitionContext::get_running() const
{
    return impl_->state->get_accessor()->running.value();
}
// The value is handed over during the call. The no-op future only keeps the return type in line
// with the other setters.
AcquisitionContext::status_future AcquisitionContext::set_auto_exp_comp(double value)
{
    impl_->auto_exposure->set_auto_exp_comp(value);
    return common::relayed_types::noop_promise();
}
AcquisitionContext::status_future AcquisitionContext::set_auto_exp_comp_2(double value)
{
    impl_->auto_exposure->set_auto_exp_comp_2(value);
    return common::relayed_types::noop_promise();
}
double AcquisitionContext::get_auto_exp_comp() const
{
    return impl_->auto_exposure->get_auto_exp_comp();
}
double AcquisitionContext::get_auto_exp_comp_2() const
{
    return impl_->auto_exposure->get_auto_exp_comp_2();
}
bool AcquisitionContext::inject(std::uint64_t trigger_id, const inject_files& files)
{
    return impl_->inject(trigger_id, files);
}
std::uint8_t AcquisitionContext::get_hardware_state() const
{
    return impl_->hardware_state();
}
// Returns a plain pointer that does not own the device, so it must not be deleted or used after
// the context has let go of the device. Positions follow the iteration order of the device
// entries.
mods::IDevice* AcquisitionContext::get_device(std::uint32_t position) const
{
    const auto& entries = impl_->devices.entries();
    // Advancing an iterator past the end is undefined, so the position is checked first: with 3
    // devices, 0 to 2 are accepted and 3 throws.
    if (position >= entries.size()) {
        throw common::exception_invalid_state(translate("Device not in list. Invalid calibration."), 1);
    }
    return std::next(entries.begin(), position)->second.device.get();
}
// The exclusive upper bound for the positions that get_device accepts.
std::uint64_t AcquisitionContext::get_device_cnt() const
{
    return impl_->devices.size();
}
bool AcquisitionContext::get_isInitialized() const
{
    return impl_->initialization.raised();
}

}  // namespace halvex::acquisition
