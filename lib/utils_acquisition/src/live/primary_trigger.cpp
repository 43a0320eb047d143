// What the capture path needs from construction: the wait-time settings and the primary device's frame callback.
#include <mutex>

#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/translation.hpp>

#include "acquisition_context_pimpl.hpp"

namespace halvex::acquisition {

AcquisitionContext::pimpl::wait_time::wait_time()
{
    const auto& settings = common::settings_file::instance("");
    integration_time_factor = settings.get(common::literals_settings_file::wait_time_integration_time_factor);
    integration_time_offset = settings.get(common::literals_settings_file::wait_time_integration_time_offset);
    average_count_offset = settings.get(common::literals_settings_file::wait_time_average_count_offset);
    debug_offset = settings.get(common::literals_settings_file::wait_time_debug_offset);
    if (integration_time_factor < 0.0) {
        log_error(wformat(translate("Wait time factor {1} is negative.")) %
                      to_wstr_replacing(common::literals_settings_file::wait_time_integration_time_factor.id),
                  "vurex_libs");
    }
}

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
