#pragma once
#include "vurex.h"

namespace halvex::sdk {

/// The event class a C type mask subscribes to. Bit 0x100 picks the acquisition family (all of 0x111: dropped
/// frames, all of 0x110: component events), else bit 0x200 processing events, else every event.
enum class event_class {
    any,
    processing,
    acquisition,
    component,
    dropped_frame
};
event_class resolve_event_mask(int mask) noexcept;

/// Subscribes `callback` to the events of `kind` on the process-wide event queue and returns the subscription id.
/// Each event reaches the callback, on the queue's delivery thread, with a handle of `_eventVault` that lives only
/// for that call. Thread-safe.
unsigned long subscribe_event_callback(vurex_event_callback_t callback, event_class kind);
/// Ends a subscription made here; any other id changes nothing. Once it returns the callback is not called again;
/// it waits only while that callback runs, and never on the delivery thread.
void unsubscribe_event_callback(unsigned long id);
/// Ends every subscription made here, so that delivery never reaches a released registry. Called by
/// `vurex_shutdown` before it releases the registries.
void unsubscribe_all_event_callbacks() noexcept;

}  // namespace halvex::sdk
