/*
 * Reads the wait settings once and turns them into the pause between trigger passes; odd settings
 * are reported but still used.
 */
#include "context_timings.hpp"

#include <cmath>

#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::acquisition {

context_timings::context_timings()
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

// With 20 ms frames, a factor of 2, offsets of 10 ms and 0.5 and a debug offset of 5 ms, the extra
// wait is (40 + 10) * 1.5 + 5 = 80 ms and the pause 180 ms.
std::int64_t context_timings::pass_pause_ms(double integration_time_ms) const
{
    const double extra_wait = (integration_time_ms * integration_time_factor + integration_time_offset) *
                                  (1.0 + average_count_offset) +
                              debug_offset;
    if (extra_wait < 0.0) {
        log_warning(translate("The settings file variables wait_time_* result in a negative value being added to the "
                              "current readout time. This might or might not be what you intended."),
                    "vurex_libs");
    }
    // Truncation goes toward zero: an extra wait of -12.7 ms becomes -12 and shortens the pause to
    // 88 ms.
    return readout_time_ms + static_cast<std::int32_t>(std::trunc(extra_wait));
}

}  // namespace halvex::acquisition
