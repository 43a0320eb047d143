/*
 * Turns raw arguments of the C interface into checked values and the outcome of a setting into a
 * status. Refused values leave as exceptions, while an overwritten setting is an ordinary result
 * with its own status and text.
 */
#include "acquisition_calls.hpp"

#include <cmath>
#include <cstdio>
#include <string>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/relayed.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/mods/device.hpp>

#include "vurex.h"

namespace halvex::sdk {

mods::IDevice& component(const acquisition::GenericAcquisitionContext& context, int index)
{
    mods::IDevice* device = context.get_device(static_cast<std::uint32_t>(index));
    if (device == nullptr) {
        // Thrown here so that callers, component_id included, can use the reference without a null
        // check.
        throw common::exception_invalid_value(translate("Device node does not exist"), 1);
    }
    return *device;
}

std::string component_id(const acquisition::GenericAcquisitionContext& context, int index)
{
    return component(context, index).get_ID();
}

std::uint32_t averaging_count(int value)
{
    if (value < 1) {
        throw common::exception_invalid_argument(
            "The averaging count must be at least 1; it is " + std::to_string(value) + ".", 1);
    }
    return static_cast<std::uint32_t>(value);
}

double frame_rate(double value)
{
    // The negated comparison also refuses NaN, for which value > 0.0 is false; infinity passes it
    // and needs the second test.
    if (!(value > 0.0) || !std::isfinite(value)) {
        char text[128];
        std::snprintf(text, sizeof text, "The frame rate must be a positive number of frames per second; it is %g.",
                      value);
        throw common::exception_invalid_argument(std::string(text), 1);
    }
    return value;
}

int wait_for_setting(Frame& frame, const status_future& result)
{
    // get() blocks until the outcome is there and rethrows a stored failure, so the comparison
    // sees only settings that ended without one.
    if (result.get() == common::relayed_types::update_status::overwritten) {
        return frame.report(VUREX_STATUS_OVERWRITTEN,
                            translate("Call overwritten by another call (race condition detected)."));
    }
    return VUREX_STATUS_OK;
}

}  // namespace halvex::sdk
