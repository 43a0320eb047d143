/*
 * Reads the line readout's settings from the process settings and hands out one shared copy. The
 * values are read a single time, while the check of the fine-tuning offsets is kept apart so that
 * it can fail repeatedly without reading them again. A caller therefore gets either settings whose
 * offsets are within the limits or an exception.
 */
#include "readout_settings.hpp"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>

#include "settings_value.hpp"

namespace halvex::mods::ketrane::detail {
namespace {
ReadoutSettings read_settings(std::uint16_t first_max_value)
{
    ReadoutSettings s;
    s.offset_x = setting<double>("ketrane_fintune_offset_x").value_or(0.0);
    s.offset_y = setting<double>("ketrane_fintune_offset_y").value_or(0.0);
    s.il_pos_min = setting<unsigned int>("il_pos_min").value_or(0U);
    s.il_pos_max = setting<unsigned int>("il_pos_max").value_or(99999U);
    // The default comes from whichever call is first: after a first call with 4000, a later call
    // with 1000 still finds a threshold of 4000.
    s.threshold = setting<unsigned int>("overillumination_threshold").value_or(first_max_value);
    s.select = setting<int>("ketrane_select_spec");
    s.truncate = setting<bool>("ketrane_truncate_spec").value_or(true);
    return s;
}

std::string printf_f(double value)
{
    char text[64];
    std::snprintf(text, sizeof text, "%f", value);
    return text;
}

// Until the offsets pass, every readout logs them and throws again: call_once retries after an exception.
std::once_flag offsets_checked;
}  // namespace

const ReadoutSettings& readout_settings(std::uint16_t first_max_value)
{
    static const ReadoutSettings settings = read_settings(first_max_value);
    std::call_once(offsets_checked, [] {
        log_debug("settings_y_off = " + printf_f(settings.offset_y));
        log_debug("settings_x_off = " + printf_f(settings.offset_x));
        // A NaN is outside the limits too.
        if (!(std::abs(settings.offset_x) <= 2.01) || !(std::abs(settings.offset_y) <= 2.01)) {
            throw common::exception_invalid_value(translate("Fine-tuning option values exceed limits."), 1);
        }
    });
    return settings;
}
}  // namespace halvex::mods::ketrane::detail
