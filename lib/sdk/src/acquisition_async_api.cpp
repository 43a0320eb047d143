// The asynchronous functions of the acquisition family: the setters of the whole context that hand a setting on and
// return an async-call handle at once, and the capture that returns an async-capture handle (or feeds the queue).

#include <vurex.h>

#include <cstdint>
#include <utility>

#include <halvex/acquisition/generic_acquisition_context.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/measurement.hpp>

#include "acquisition_calls.hpp"
#include "call_frame.hpp"
#include "registries.hpp"

namespace {
using halvex::data::OperatingMode::OperatingMode;
using namespace halvex::sdk;
}  // namespace

extern "C" {

// The rate is checked before the handle is looked up, so a bad rate combined with an unknown
// handle is reported as the bad rate. Both checks come before start_async_setting writes its 0, so
// after either failure *o_pAsync still holds its old value.
int vurex_acq_cont_fps_set_async(int i_acq_cont, int* o_pAsync, double i_fps) noexcept
{
    return call_frame("vurex_acq_cont_fps_set_async", [&](Frame& frame) -> int {
        frame.require(o_pAsync, "o_pAsync");
        const double fps = frame_rate(i_fps);
        const auto context = acq_context(i_acq_cont);
        // The lambda can capture locals by reference because start_async_setting runs it before
        // returning; what outlives this call is the future stored in the registry.
        start_async_setting(o_pAsync, [&] { return context->set_fps(fps); });
        // OK means the setting was handed on, not that it took effect; vurex_async_call_get
        // delivers the outcome.
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_average_set_async(int i_acq_cont, int* o_pAsync, int i_count) noexcept
{
    return call_frame("vurex_acq_cont_average_set_async", [&](Frame& frame) -> int {
        frame.require(o_pAsync, "o_pAsync");
        const auto context = acq_context(i_acq_cont);
        // Here the handle is looked up first, so an unknown handle is reported before a bad count.
        // A count of 0 throws before the context is asked for anything.
        const auto count = averaging_count(i_count);
        start_async_setting(o_pAsync, [&] { return context->set_average(count); });
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_binning_set_async(int i_acq_cont, int* o_pAsync, int i_binning) noexcept
{
    return call_frame("vurex_acq_cont_binning_set_async", [&](Frame& frame) -> int {
        frame.require(o_pAsync, "o_pAsync");
        const auto context = acq_context(i_acq_cont);
        // Any nonzero value means on, so -1 and 2 give the same request as 1.
        start_async_setting(o_pAsync, [&] { return context->set_binning(i_binning != 0); });
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_integration_time_set_async(int i_acq_cont, int* o_pAsync, double i_ms) noexcept
{
    return call_frame("vurex_acq_cont_integration_time_set_async", [&](Frame& frame) -> int {
        frame.require(o_pAsync, "o_pAsync");
        const auto context = acq_context(i_acq_cont);
        // The number is passed on unconverted, so the context receives exactly what the caller
        // gave.
        start_async_setting(o_pAsync, [&] { return context->set_integration_time(i_ms); });
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_continuous_set_async(int i_acq_cont, int* o_pAsync, int i_on) noexcept
{
    return call_frame("vurex_acq_cont_continuous_set_async", [&](Frame& frame) -> int {
        frame.require(o_pAsync, "o_pAsync");
        const auto context = acq_context(i_acq_cont);
        start_async_setting(o_pAsync, [&] { return context->continuous(i_on != 0); });
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_operation_mode_set_async(int i_acq_cont, int* o_pAsync, int i_mode) noexcept
{
    return call_frame("vurex_acq_cont_operation_mode_set_async", [&](Frame& frame) -> int {
        frame.require(o_pAsync, "o_pAsync");
        const auto context = acq_context(i_acq_cont);
        // Only the low byte survives the inner cast: 258 becomes 2 and -1 becomes 255.
        // vurex_calib_get_capabilities narrows its mode the same way, so both calls read a given
        // number alike.
        const auto mode = static_cast<OperatingMode>(static_cast<std::uint8_t>(i_mode));
        start_async_setting(o_pAsync, [&] { return context->set_operation_mode(mode); });
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_auto_exp_set_async(int i_acq_cont, int* o_pAsync, int i_on) noexcept
{
    return call_frame("vurex_acq_cont_auto_exp_set_async", [&](Frame& frame) -> int {
        frame.require(o_pAsync, "o_pAsync");
        const auto context = acq_context(i_acq_cont);
        start_async_setting(o_pAsync, [&] { return context->set_auto_exp(i_on != 0); });
        return VUREX_STATUS_OK;
    });
}

int vurex_acq_cont_auto_exp_comp_set_async(int i_acq_cont, int* o_pAsync, double i_comp) noexcept
{
    return call_frame("vurex_acq_cont_auto_exp_comp_set_async", [&](Frame& frame) -> int {
        frame.require(o_pAsync, "o_pAsync");
        const auto context = acq_context(i_acq_cont);
        start_async_setting(o_pAsync, [&] { return context->set_auto_exp_comp(i_comp); });
        return VUREX_STATUS_OK;
    });
}

// Unlike in the setters, the output pointer may be null, and that selects how the measurement is
// delivered. With a pointer, the future is stored for vurex_async_capture_get; without one, the
// caller has no handle to poll or to collect a failure from.
int vurex_acq_cont_capture_async(int i_acq_cont, int* o_pAsyncCapture) noexcept
{
    return call_frame("vurex_acq_cont_capture_async", [&](Frame&) -> int {
        // Looked up before the branch, so an unknown handle fails the same way with or without an
        // output pointer.
        const auto context = acq_context(i_acq_cont);
        if (o_pAsyncCapture == nullptr) {
            // No handle wanted: the context puts the measurement into its queue once it is complete.
            context->capture(true);
            return VUREX_STATUS_OK;
        }
        // The registry stays locked while the devices are triggered, so the handles keep the order of the captures.
        store_built(_asyncCaptureVault, o_pAsyncCapture, [&] { return context->capture(false); });
        return VUREX_STATUS_OK;
    });
}

}  // extern "C"
