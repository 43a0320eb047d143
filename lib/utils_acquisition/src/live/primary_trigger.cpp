// The primary device's frame callback: a trigger record on the trigger queue, unless triggers are discarded.
#include <halvex/common/log.hpp>

#include "acquisition_context_pimpl.hpp"

namespace halvex::acquisition {

void AcquisitionContext::pimpl::primary_trigger_callback(std::uint64_t trigger_id, double integration_time)
{
    if (runners.discarding()) {
        log_debug("discarded trigger");
        fps_statistics.reset();
        return;
    }
    trigger_queue.push(trigger_tuple_t{trigger_id, integration_time});  // a full queue drops it silently
    log_debug("primary device has image available: trigger id " + std::to_string(trigger_id));
}

}  // namespace halvex::acquisition
