// Measurement assembly: a complete collection of frame sets becomes a raw measurement (measurement_assembler.hpp)
// and goes to its capture or the queue; the context answers the assembler's exposure feedback.
#include <halvex/common/event_queue.hpp>
#include <halvex/common/events.hpp>
#include <halvex/common/literals.hpp>
#include <halvex/common/log.hpp>
#include <halvex/data/measurement.hpp>

#include "acquisition_context_pimpl.hpp"

namespace halvex::acquisition {

// Returns true only when the measurement reached its capture or the queue; a stop, a full queue
// and a closed queue all give false.
bool AcquisitionContext::pimpl::process_raw_data(const std::uint64_t& trigger_id, file_credentials info,
                                                 computation::data_map collection, double integration_time)
{
    if (stopping()) {
        return false;
    }
    // The accessor is a temporary that ends with this statement, so it is not held during
    // assembly, where the exposure feedback takes an accessor of its own.
    const double fps = state->get_accessor()->fps.value().value();
    const auto mode = switches.mode();
    const capability_set software = capabilities_of("Software");

    auto measurement = process_measurement(collection, integration_time, info, software, mode, fps, trigger_id);

    // A capture waiting for this trigger id gets the measurement through its promise and bypasses
    // the queue; without one the measurement is spontaneous.
    auto capture = pending.take(trigger_id);
    if (!capture) {
        log_debug("spontaneous measurement id: " + std::to_string(trigger_id));
        const auto pushed = measurement_queue.push(std::move(measurement));
        if (pushed == common::push_result::queued) {
            return true;
        }
        if (pushed == common::push_result::refused) {  // not when the queue closed for the context's end
            count_dropped(trigger_id);
        }
        return false;
    }
    // The trigger time is added only where a profiling record exists, and before the promise is
    // answered, because the measurement is moved away there and its receiver may already be
    // reading it.
    if (measurement->getData().contains(common::literals::profiling_data_key)) {
        measurement->addProfilePoint("softwareTriggerSent", capture->trigger_sent);
    }
    capture->promise.set_value(std::move(measurement));
    return true;
}

AcquisitionContext::measurement_ptr
AcquisitionContext::pimpl::process_measurement(const computation::data_map& collection, double integration_time,
                                               const file_credentials& info, const capability_set& capabilities,
                                               data::OperatingMode::OperatingMode mode, std::optional<double> fps,
                                               std::uint64_t trigger_id)
{
    return assembler.assemble(collection, integration_time, info, capabilities, mode, fps, trigger_id);
}

exposure_feedback::reading AcquisitionContext::pimpl::exposure_link::exposure() const
{
    // One accessor serves all three values, so they belong to the same state. They are returned as
    // copies, and the accessor is gone before the assembler asks for a new time.
    auto readable = owner.state->get_accessor();
    return {readable->auto_exposure.value(), readable->auto_exposure_max_time.value(),
            readable->integration_time.value().value()};
}

void AcquisitionContext::pimpl::exposure_link::set_integration_time(double milliseconds)
{
    owner.set_integration_time(milliseconds);
}

// Called for refused pushes only, so a queue closed at the context's end does not count as a loss.
void AcquisitionContext::pimpl::count_dropped(std::uint64_t frame_id)
{
    // The queue's limit is the caller's choice, so the measurement goes; but not in silence.
    log_debug("image queue full");
    fps_statistics.count_dropped();
    const auto primary = devices.get_primary().device;
    // The event carries the trigger id as its frame id, and an empty name if the primary entry
    // holds no device.
    get_event_queue().raise<common::dropped_frame_event>(primary ? primary->get_DisplayName() : std::string(),
                                                         frame_id);
}

}  // namespace halvex::acquisition
