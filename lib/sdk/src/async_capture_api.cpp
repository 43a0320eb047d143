// Polling, collecting and releasing the handles of asynchronous captures. A success leaves the last-status text as it
// was.

#include <vurex.h>

#include <memory>
#include <utility>

#include <halvex/data/measurement.hpp>

#include "async_poll.hpp"
#include "call_frame.hpp"
#include "registries.hpp"

namespace {
using halvex::sdk::Frame;
}  // namespace

extern "C" {

// A capture that failed or brought no measurement also polls as VUREX_STATUS_OK, because its
// future is ready; only vurex_async_capture_get tells these cases apart.
int vurex_async_capture_status(int i_async_capture, int* o_status) noexcept
{
    return halvex::sdk::call_frame("vurex_async_capture_status", [&](Frame& frame) -> int {
        frame.require(o_status, "o_status");
        *o_status = halvex::sdk::poll_async(halvex::sdk::lookup(halvex::sdk::_asyncCaptureVault, i_async_capture));
        return frame.keep_message(VUREX_STATUS_OK);
    });
}

int vurex_async_capture_get(int* io_pAsyncCapture, int i_timeout_ms, int* o_pMesu) noexcept
{
    return halvex::sdk::call_frame("vurex_async_capture_get", [&](Frame& frame) -> int {
        frame.require(io_pAsyncCapture, "io_pAsyncCapture");
        // Both pointers are checked before the wait, so a bad argument does not cost the caller
        // the capture's handle.
        frame.require(o_pMesu, "o_pMesu");
        *o_pMesu = 0;
        // The output was zeroed beforehand, so a timeout, a failure or an empty result leaves 0
        // there and not the handle of an earlier measurement.
        return halvex::sdk::collect_async(
            frame, halvex::sdk::_asyncCaptureVault, io_pAsyncCapture, i_timeout_ms, halvex::sdk::capture_texts,
            [&](Frame& taken, std::shared_ptr<halvex::data::Measurement> measurement) {
                // The pointer is this lambda's own copy of the future's value, so moving it into
                // the registry leaves the shared future intact. A null pointer means the capture
                // ended without a measurement: that gives its own status, and the capture handle
                // is still consumed.
                if (measurement) {
                    *o_pMesu = halvex::sdk::store(halvex::sdk::_mesuVault, std::move(measurement));
                    return taken.keep_message(VUREX_STATUS_OK);
                }
                return taken.keep_message(VUREX_STATUS_NO_MEASUREMENT);
            });
    });
}

int vurex_async_capture_free(int* io_pAsyncCapture) noexcept
{
    return halvex::sdk::call_frame("vurex_async_capture_free", [&](Frame& frame) -> int {
        frame.require(io_pAsyncCapture, "io_pAsyncCapture");
        // The capture goes on; only the handle to its result ends.
        halvex::sdk::release(halvex::sdk::_asyncCaptureVault, io_pAsyncCapture);
        return frame.keep_message(VUREX_STATUS_OK);
    });
}

}  // extern "C"
