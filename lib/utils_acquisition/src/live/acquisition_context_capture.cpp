// Software capture: the triggers of a capture, filed with the pending captures until the data handler answers it,
// and the thread that queues the measurement of a capture started with queueing.
#include <algorithm>
#include <future>
#include <vector>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement.hpp>

#include "acquisition_context_pimpl.hpp"
#include "change_report.hpp"
#include "thread_roles.hpp"

namespace halvex::acquisition {
namespace acquisition_context_capture_detail {
namespace {

[[noreturn]] void refuse(const char* text)
{
    throw common::exception_invalid_state(translate(text), 1);
}

/// How long a pending capture of `count` sets with a pause of `pause_ms` may wait: every set its pause and the
/// longest retrieval of a secondary frame (1100 ms), and a second of slack.
std::chrono::milliseconds capture_lifetime(std::uint32_t count, std::int64_t pause_ms)
{
    const std::int64_t per_set = std::max<std::int64_t>(pause_ms, 0) + 1100;
    return std::chrono::milliseconds(static_cast<std::int64_t>(count) * per_set + 1000);
}
}  // namespace
}  // namespace acquisition_context_capture_detail

std::shared_future<AcquisitionContext::measurement_ptr> AcquisitionContext::pimpl::capture(bool queue)
{
    if (!initialization.raised()) {
        acquisition_context_capture_detail::refuse("Cannot capture, camera is not initialized.");
    }
    if (switches.mode() != data::OperatingMode::Software) {
        acquisition_context_capture_detail::refuse("Cannot capture, operating mode 'Software' is required.");
    }
    if (state->get_accessor()->continuous_integration.value()) {
        acquisition_context_capture_detail::refuse("Cannot capture, device is busy.");
    }

    auto filed = pending.file();
    if (!filed) {
        acquisition_context_capture_detail::refuse("Cannot capture, device is busy.");
    }
    std::shared_future<measurement_ptr> result = std::move(*filed);
    pending_captures::registration registration(pending);

    const double integration_time = state->get_accessor()->integration_time.value().value();
    const std::uint32_t count = state->get_accessor()->averaging.value();

    const std::int64_t pause_ms = timings.pass_pause_ms(integration_time);

    init_datahandler();
    {
        // Filed under the id the primary's next frame will carry: a camera may deliver the frame before its
        // trigger call returns the id.
        const std::uint64_t expected = bases.offset();
        const auto now = clock->now();
        registration.assign(expected, now, now + acquisition_context_capture_detail::capture_lifetime(count, pause_ms));
    }
    session_info->get_mutable_accessor()->sequence_no = 0;
    ++session_info->get_mutable_accessor()->video_no;

    if (count < 1) {
        // Nothing is triggered, so nothing can answer the capture: its future has no state.
        registration.withdraw();
        result = {};
    }
    for (std::uint32_t pass = 0; pass < count; ++pass) {
        for (const auto& [id, entry] : devices.entries()) {
            const auto sent = clock->now();
            const std::uint64_t trigger_id = entry.device->trigger();
            if (entry.primary && pass == 0) {
                log_debug("capture: expecting trigger id no " + std::to_string(trigger_id) + " with averaging " +
                          std::to_string(count));
                registration.assign(trigger_id, sent,
                                    sent + acquisition_context_capture_detail::capture_lifetime(count, pause_ms));
            }
        }
        if (pass + 1 < count && pause_ms >= 1) {
            clock->sleep_for(std::chrono::milliseconds(pause_ms));
        }
    }
    registration.release();

    if (queue) {
        threads.start_worker([this, result] { queue_captured(result); });
    }
    return result;
}

void AcquisitionContext::pimpl::queue_captured(const std::shared_future<measurement_ptr>& result)
{
    try {
        // The role's scheduler is known: the data handler, set up first with the same role, refuses the context
        // otherwise.
        common::apply_thread_role_or_throw(data_handler_role(), "SoftwareTriggerHandler");
        report_change();  // named now: a test looks for the thread by its name
        if (!result.valid()) {
            throw std::future_error(std::future_errc::no_state);
        }
        for (;;) {
            if (stopping()) {
                return;
            }
            if (result.wait_for(std::chrono::milliseconds(250)) == std::future_status::ready) {
                break;
            }
        }
        auto measurement = result.get();
        const std::uint64_t frame_id = measurement ? measurement->getFrameID() : 0;
        if (measurement_queue.push(std::move(measurement)) == common::push_result::refused) {
            count_dropped(frame_id);
        }
    } catch (...) {
        common::exception_handler(translate("failed to capture record measurement"), common::level::error, false,
                                  "vurex_libs");
    }
}

}  // namespace halvex::acquisition
