// The event callbacks of the C interface. None of the three functions records a last status.
#include <cstdint>
#include <memory>

#include <halvex/common/events.hpp>

#include "event_callback.hpp"
#include "library_state.hpp"
#include "registries.hpp"
#include "vurex.h"

int vurex_register_external_event_callback(vurex_event_callback_t i_callback, int i_type_mask, int* o_id) noexcept
{
    try {
        // After shut-down the registries are gone; a subscription could never be served.
        if (i_callback == nullptr || halvex::sdk::current_library_state() == halvex::sdk::library_state::shut_down) {
            return VUREX_STATUS_ERROR;
        }
        const unsigned long id = halvex::sdk::subscribe_event_callback(i_callback,
                                                                       halvex::sdk::resolve_event_mask(i_type_mask));
        if (o_id != nullptr) {
            *o_id = static_cast<int>(id);  // the low 32 bits
        }
        return VUREX_STATUS_OK;
    } catch (...) {
        return VUREX_STATUS_ERROR;
    }
}

int vurex_unregister_event_callback(int i_id) noexcept
{
    try {
        // Widened with its sign, as ids of the queue are compared.
        halvex::sdk::unsubscribe_event_callback(static_cast<unsigned long>(static_cast<long>(i_id)));
    } catch (...) {  // only a failing lock; the id is then unknown to the queue or stays subscribed
    }
    return VUREX_STATUS_OK;
}

int vurex_event_get_acquisition_data(int i_event, int* o_acq_cont) noexcept
{
    try {
        if (o_acq_cont == nullptr) {
            return VUREX_STATUS_ERROR;
        }
        const auto event = halvex::sdk::lookup(halvex::sdk::_eventVault, i_event);
        const auto* acquisition = dynamic_cast<const halvex::common::acquisition_event*>(event.get());
        if (acquisition == nullptr) {
            return VUREX_STATUS_NOT_AVAILABLE;
        }
        // Compared by address only: the context may be gone, so it is never called.
        const void* context = acquisition->context();
        *o_acq_cont = context == nullptr
                          ? 0
                          : halvex::sdk::use(halvex::sdk::_acqContVault).get_accessor()->handle_of(context);
        return VUREX_STATUS_OK;
    } catch (...) {
        return VUREX_STATUS_ERROR;
    }
}
