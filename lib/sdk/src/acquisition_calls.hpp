#pragma once
// What the acquisition and component functions of the C interface share: the context of a handle, the device of a
// component index, the wait of a synchronous setter and the start of an asynchronous one.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <halvex/acquisition/generic_acquisition_context.hpp>

#include "call_frame.hpp"
#include "registries.hpp"

namespace halvex::sdk {

using acq_context_ptr = std::shared_ptr<acquisition::GenericAcquisitionContext>;
using status_future = acquisition::GenericAcquisitionContext::status_future;

/// The context of `handle`, copied out of the registry ("Element does not exist." for an unknown handle).
inline acq_context_ptr acq_context(std::int32_t handle)
{
    return lookup(_acqContVault, handle);
}

/// The device at component `index` (taken as unsigned 32-bit) of `context`, asked afresh on every call. The live
/// context refuses an index beyond its devices itself; a context without a device there (the replay context has
/// none) gives exception_invalid_value "Device node does not exist". Valid while `context` lives.
mods::IDevice& component(const acquisition::GenericAcquisitionContext& context, int index);

/// The id of the device at component `index`, which the per-device operations of the context take.
std::string component_id(const acquisition::GenericAcquisitionContext& context, int index);

/// An averaging count from the C interface, refused with exception_invalid_argument below 1: 0 frames make no
/// measurement (every capture would fail), and a negative count taken as unsigned would ask for some four billion
/// frames per measurement and block the caller.
std::uint32_t averaging_count(int value);

/// A frame rate from the C interface, refused with exception_invalid_argument unless it is a positive finite number:
/// the context would clamp 0 or less to its smallest rate and the stream would stop without a word.
double frame_rate(double value);

/// The end of a synchronous setter: waits for `result` without limit (a failure of the setting is rethrown) and
/// returns VUREX_STATUS_OK, or VUREX_STATUS_OVERWRITTEN with its message when a later setting replaced this one.
int wait_for_setting(Frame& frame, const status_future& result);

/// An asynchronous setter: writes 0 to `*o_handle`, then runs `start` (the context's setter) with the async-call
/// registry locked, so every other call of that registry waits until the setting is handed on, and stores the future
/// it returns under a new handle in `*o_handle`.
template <class Start>
void start_async_setting(std::int32_t* o_handle, Start&& start)
{
    store_built(_asyncCallVault, o_handle, std::forward<Start>(start));
}

}  // namespace halvex::sdk
