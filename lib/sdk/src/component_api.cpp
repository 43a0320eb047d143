// The component family of the C interface: the properties of one device of an acquisition context, addressed by its
// index; the index is turned into the device's id afresh on every call.

#include <vurex.h>

#include <string>
#include <vector>

#include <halvex/acquisition/generic_acquisition_context.hpp>
#include <halvex/common/translation.hpp>

#include "acquisition_calls.hpp"
#include "c_text.hpp"
#include "call_frame.hpp"
#include "registries.hpp"

namespace {
using namespace halvex::sdk;
}  // namespace

extern "C" {

// ---- Getters ----------------------------------------------------------------------------------------------------

int vurex_comp_gain_get(int i_acq_cont, int i_index, double* o_gain) noexcept
{
    // The other getters follow this pattern. The output pointer is tested first, so a NULL is
    // refused before any context is looked up. The value is written only after the context has
    // delivered it, so an exception on the way leaves the caller's variable as it was, and
    // call_frame turns that exception into a status. The context is a local of the body and is
    // therefore released before the outcome is recorded.
    return call_frame("vurex_comp_gain_get", [&](Frame& frame) -> int {
        frame.require(o_gain, "o_gain");
        const auto context = acq_context(i_acq_cont);
        *o_gain = context->get_gain(component_id(*context, i_index));
        return VUREX_STATUS_OK;
    });
}

// The "factor" of the C name is what the context calls the integration time multiplier.
int vurex_comp_integration_time_factor_get(int i_acq_cont, int i_index, double* o_factor) noexcept
{
    return call_frame("vurex_comp_integration_time_factor_get", [&](Frame& frame) -> int {
        frame.require(o_factor, "o_factor");
        const auto context = acq_context(i_acq_cont);
        *o_factor = context->get_integration_time_multiplier(component_id(*context, i_index));
        return VUREX_STATUS_OK;
    });
}

// The flag is written as exactly 1 or 0. A device that is offline is still a successful query: the
// status is VUREX_STATUS_OK and the output 0.
int vurex_comp_online_get(int i_acq_cont, int i_index, int* o_online) noexcept
{
    return call_frame("vurex_comp_online_get", [&](Frame& frame) -> int {
        frame.require(o_online, "o_online");
        const auto context = acq_context(i_acq_cont);
        *o_online = context->get_isOnline(component_id(*context, i_index)) ? 1 : 0;
        return VUREX_STATUS_OK;
    });
}

int vurex_comp_temperature_get(int i_acq_cont, int i_index, double* o_temperature) noexcept
{
    return call_frame("vurex_comp_temperature_get", [&](Frame& frame) -> int {
        frame.require(o_temperature, "o_temperature");
        const auto context = acq_context(i_acq_cont);
        *o_temperature = context->get_temperature(component_id(*context, i_index));
        return VUREX_STATUS_OK;
    });
}

int vurex_comp_bandwidth_get(int i_acq_cont, int i_index, int* o_bandwidth) noexcept
{
    return call_frame("vurex_comp_bandwidth_get", [&](Frame& frame) -> int {
        frame.require(o_bandwidth, "o_bandwidth");
        const auto context = acq_context(i_acq_cont);
        *o_bandwidth = static_cast<int>(context->get_bandwidth(component_id(*context, i_index)));
        return VUREX_STATUS_OK;
    });
}

int vurex_comp_driver_queue_size_get(int i_acq_cont, int i_index, int* o_size) noexcept
{
    return call_frame("vurex_comp_driver_queue_size_get", [&](Frame& frame) -> int {
        frame.require(o_size, "o_size");
        const auto context = acq_context(i_acq_cont);
        *o_size = static_cast<int>(context->get_driver_queue_size(component_id(*context, i_index)));
        return VUREX_STATUS_OK;
    });
}

// Queue size and queue use come from separate calls, each with its own lookup, so a caller
// comparing the two may see values from different moments.
int vurex_comp_driver_queue_used_get(int i_acq_cont, int i_index, int* o_used) noexcept
{
    return call_frame("vurex_comp_driver_queue_used_get", [&](Frame& frame) -> int {
        frame.require(o_used, "o_used");
        const auto context = acq_context(i_acq_cont);
        *o_used = static_cast<int>(context->get_driver_queue_used(component_id(*context, i_index)));
        return VUREX_STATUS_OK;
    });
}

int vurex_comp_hardware_queue_size_get(int i_acq_cont, int i_index, int* o_size) noexcept
{
    return call_frame("vurex_comp_hardware_queue_size_get", [&](Frame& frame) -> int {
        frame.require(o_size, "o_size");
        const auto context = acq_context(i_acq_cont);
        *o_size = static_cast<int>(context->get_hardware_queue_size(component_id(*context, i_index)));
        return VUREX_STATUS_OK;
    });
}

int vurex_comp_hardware_queue_used_get(int i_acq_cont, int i_index, int* o_used) noexcept
{
    return call_frame("vurex_comp_hardware_queue_used_get", [&](Frame& frame) -> int {
        frame.require(o_used, "o_used");
        const auto context = acq_context(i_acq_cont);
        *o_used = static_cast<int>(context->get_hardware_queue_used(component_id(*context, i_index)));
        return VUREX_STATUS_OK;
    });
}

int vurex_comp_pixel_format_get(int i_acq_cont, int i_index, char* o_format) noexcept
{
    return call_frame("vurex_comp_pixel_format_get", [&](Frame& frame) -> int {
        frame.require(o_format, "o_format");
        const auto context = acq_context(i_acq_cont);
        copy_c_text(o_format, context->get_pixel_format(component_id(*context, i_index)));
        return VUREX_STATUS_OK;
    });
}

// Valid positions for vurex_comp_available_pixel_format_get run from 0 to this count minus 1.
int vurex_comp_available_pixel_format_count_get(int i_acq_cont, int i_index, int* o_count) noexcept
{
    return call_frame("vurex_comp_available_pixel_format_count_get", [&](Frame& frame) -> int {
        frame.require(o_count, "o_count");
        const auto context = acq_context(i_acq_cont);
        *o_count = static_cast<int>(context->get_available_pixel_formats(component_id(*context, i_index)).size());
        return VUREX_STATUS_OK;
    });
}

int vurex_comp_available_pixel_format_get(int i_acq_cont, int i_index, int i_position, char* o_format) noexcept
{
    return call_frame("vurex_comp_available_pixel_format_get", [&](Frame& frame) -> int {
        frame.require(o_format, "o_format");
        const auto context = acq_context(i_acq_cont);
        // The list is fetched anew on each call, so a position is judged against the formats of
        // now and not against a count read earlier.
        const std::vector<std::string> formats = context->get_available_pixel_formats(component_id(*context, i_index));
        // With three formats, positions 0 to 2 pass and 3 is refused; with an empty list every
        // position is refused. The sign is tested before the cast, since the unsigned type cannot
        // hold a negative position.
        if (i_position < 0 || static_cast<std::size_t>(i_position) >= formats.size()) {
            // Reported instead of thrown: finish stores this text as the last message, and nothing
            // is logged as an error. The output buffer is not touched.
            return frame.report(VUREX_STATUS_ERROR, halvex::translate("Index exceeds number of pixel formats."));
        }
        copy_c_text(o_format, formats[static_cast<std::size_t>(i_position)]);
        return VUREX_STATUS_OK;
    });
}

// ---- Setters: the two numeric ones wait until the device answered, the pixel format is only handed on ----------

int vurex_comp_gain_set(int i_acq_cont, int i_index, double i_gain) noexcept
{
    return call_frame("vurex_comp_gain_set", [&](Frame& frame) -> int {
        // Declared outside the inner block because it must outlive the context. The block releases
        // the context before the wait, so it is not held for as long as the device takes to
        // answer.
        status_future result;
        {
            const auto context = acq_context(i_acq_cont);
            result = context->set_gain(component_id(*context, i_index), i_gain);
        }
        // The result of the wait becomes the status of the call; the frame goes along so that the
        // outcome can carry its own message.
        return wait_for_setting(frame, result);
    });
}

int vurex_comp_integration_time_factor_set(int i_acq_cont, int i_index, double i_factor) noexcept
{
    // The steps match those of vurex_comp_gain_set, including the release of the context before
    // the wait.
    return call_frame("vurex_comp_integration_time_factor_set", [&](Frame& frame) -> int {
        status_future result;
        {
            const auto context = acq_context(i_acq_cont);
            result = context->set_integration_time_multiplier(component_id(*context, i_index), i_factor);
        }
        return wait_for_setting(frame, result);
    });
}

int vurex_comp_pixel_format_set(int i_acq_cont, int i_index, const char* i_format) noexcept
{
    // An OK here means that the format was handed on, not that the device uses it. Exceptions from
    // finding the context or the device, or from handing the format on, still end the call with an
    // error.
    return call_frame("vurex_comp_pixel_format_set", [&](Frame& frame) -> int {
        frame.require(i_format, "i_format");
        const auto context = acq_context(i_acq_cont);
        // Not waited for: a format the driver refuses later, or a later format, does not reach this call.
        context->set_pixel_format(component_id(*context, i_index), i_format);
        return VUREX_STATUS_OK;
    });
}

// ---- Asynchronous setters ---------------------------------------------------------------------------------------

int vurex_comp_gain_set_async(int i_acq_cont, int i_index, int* o_pAsync, double i_gain) noexcept
{
    return call_frame("vurex_comp_gain_set_async", [&](Frame& frame) -> int {
        frame.require(o_pAsync, "o_pAsync");
        const auto context = acq_context(i_acq_cont);
        // Resolved before start_async_setting is entered, so a failure to find the device ends the
        // call with nothing started.
        const std::string id = component_id(*context, i_index);
        // The lambda borrows the context, the id and the value by reference, so it must not be run
        // after this body has returned. Code that wants to defer it has to capture copies.
        start_async_setting(o_pAsync, [&] { return context->set_gain(id, i_gain); });
        return VUREX_STATUS_OK;
    });
}

int vurex_comp_integration_time_factor_set_async(int i_acq_cont, int i_index, int* o_pAsync, double i_factor) noexcept
{
    return call_frame("vurex_comp_integration_time_factor_set_async", [&](Frame& frame) -> int {
        frame.require(o_pAsync, "o_pAsync");
        const auto context = acq_context(i_acq_cont);
        const std::string id = component_id(*context, i_index);
        // As in the gain variant, the captured references are valid only while this body runs.
        start_async_setting(o_pAsync, [&] { return context->set_integration_time_multiplier(id, i_factor); });
        return VUREX_STATUS_OK;
    });
}

// The parameter order differs from the other two asynchronous setters: here o_pAsync comes before
// i_index, there after it. The order is part of the C interface, so changing it would break
// existing callers.
int vurex_comp_pixel_format_set_async(int i_acq_cont, int* o_pAsync, int i_index, const char* i_format) noexcept
{
    return call_frame("vurex_comp_pixel_format_set_async", [&](Frame& frame) -> int {
        frame.require(o_pAsync, "o_pAsync");
        // Both pointers are tested before the output is cleared, so a NULL i_format ends the call
        // with *o_pAsync unchanged.
        frame.require(i_format, "i_format");
        *o_pAsync = 0;  // this variant clears its output before anything else can fail
        // From here on a failure finds the output already 0, so the caller does not mistake an old
        // value for a new handle.
        const auto context = acq_context(i_acq_cont);
        const std::string id = component_id(*context, i_index);
        start_async_setting(o_pAsync, [&] { return context->set_pixel_format(id, i_format); });
        return VUREX_STATUS_OK;
    });
}

}  // extern "C"
