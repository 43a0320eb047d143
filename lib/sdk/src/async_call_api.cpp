// Polling and collecting the handles of asynchronous setters. A success leaves the last-status text as it was.
#include <halvex/common/relayed.hpp>
#include <halvex/common/translation.hpp>

#include "async_poll.hpp"
#include "call_frame.hpp"
#include "registries.hpp"
#include "vurex.h"

namespace {
using halvex::common::relayed_types::update_status;
using halvex::sdk::Frame;

// Used only when a positive timeout ends the wait early; a wait without limit never reports them.
constexpr halvex::sdk::async_texts async_call_texts{"Async call not started yet.",
                                                    "async call not finished yet (poll timeout)"};
}  // namespace

// Two results are kept apart: the return value tells whether the question could be answered,
// *o_status where the setting stands. A pending setting therefore returns OK with
// VUREX_STATUS_TIMEOUT in *o_status. A failed setting polls as OK too, since its future is ready;
// the failure itself appears in vurex_async_call_get.
int vurex_async_call_status(int i_async, int* o_status) noexcept
{
    return halvex::sdk::call_frame("vurex_async_call_status", [&](Frame& frame) {
        frame.require(o_status, "o_status");
        *o_status = halvex::sdk::poll_async(halvex::sdk::lookup(halvex::sdk::_asyncCallVault, i_async));
        return frame.keep_message(VUREX_STATUS_OK);
    });
}

// With i_timeout_ms 50, a setting still pending after 50 ms gives VUREX_STATUS_TIMEOUT and keeps
// the handle, so the call can be repeated. With 0 or a negative value it waits until the setting
// ends.
int vurex_async_call_get(int* io_pAsync, int i_timeout_ms) noexcept
{
    return halvex::sdk::call_frame("vurex_async_call_get", [&](Frame& frame) {
        frame.require(io_pAsync, "io_pAsync");
        return halvex::sdk::collect_async(frame, halvex::sdk::_asyncCallVault, io_pAsync, i_timeout_ms,
                                          async_call_texts, [](Frame& taken, update_status result) {
                                              // Being overwritten is a final outcome: the handle
                                              // is consumed as after a success, and asking again
                                              // with it cannot repeat the answer.
                                              if (result == update_status::overwritten) {
                                                  return taken.report(
                                                      VUREX_STATUS_OVERWRITTEN,
                                                      halvex::translate("Async call overwritten by another call."));
                                              }
                                              return taken.keep_message(VUREX_STATUS_OK);
                                          });
    });
}

int vurex_async_call_free(int* io_pAsync) noexcept
{
    return halvex::sdk::call_frame("vurex_async_call_free", [&](Frame& frame) {
        frame.require(io_pAsync, "io_pAsync");
        // The setting is applied anyway; only the handle to its outcome ends.
        halvex::sdk::release(halvex::sdk::_asyncCallVault, io_pAsync);
        return frame.keep_message(VUREX_STATUS_OK);
    });
}
