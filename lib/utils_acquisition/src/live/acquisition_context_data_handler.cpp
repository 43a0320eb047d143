// The data handler thread: takes the primary device's trigger records, has the gatherer fetch one frame from every
// device for each (frame_gatherer.hpp), drops incomplete sets, collects the sets of an averaged measurement and
// hands the complete collection to assembly.
#include <algorithm>
#include <chrono>
#include <exception>
#include <limits>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/translation.hpp>

#include "acquisition_context_pimpl.hpp"
#include "acquisition_settings_keys.hpp"
#include "change_report.hpp"
#include "measurement_numbering.hpp"

namespace halvex::acquisition {
namespace acquisition_context_data_handler_detail {
namespace {
// Marks that no set is being collected. Zero could not serve, because a record with id 0 stands
// for a frame the primary lost.
constexpr std::uint64_t no_trigger_id = std::numeric_limits<std::uint64_t>::max();

bool drop_partial()
{
    // The static is filled by the first call and kept for the life of the process, so a later
    // change of the setting has no effect here.
    static const bool drop = common::settings_file::instance("").get(drop_partial_measurements);
    return drop;
}

}  // namespace
}  // namespace acquisition_context_data_handler_detail

// The conditions are put together anew for each record, so a change of frame rate or mode applies
// from the next record on. The partial-drop setting is the exception, being read once.
frame_gatherer::gathered AcquisitionContext::pimpl::gather_frames(std::uint64_t trigger_id,
                                                                  const computation::data_map& accumulated)
{
    frame_gatherer::conditions now;
    now.fps = state->get_accessor()->fps.value().value();
    now.internal = switches.mode() == data::OperatingMode::Internal;
    now.retrieval_timeout_ms = timings.retrieval_timeout_ms;
    now.drop_partial = acquisition_context_data_handler_detail::drop_partial();
    return gatherer.gather(trigger_id, accumulated, now);
}

// capture() calls this just before it reads bases.offset() to file itself, so the bases must be
// reset here first. The new ids are gathered in a local map and handed over in one call.
void AcquisitionContext::pimpl::init_datahandler()
{
    trigger_bases::base_map next;
    for (const auto& [id, entry] : devices.entries()) {
        next[id] = entry.device->get_NextTriggerID();
        log_debug("AcquisitionContext - initDataHandler " + id + " -> " + std::to_string(next[id]));
    }
    bases.reset(next, devices.get_primary().device->get_ID());
    // Position 0 is also the signal to the data handler thread: at its next record it throws away
    // the sets of an average begun before this reset.
    averaging_position.store(0);
}

AcquisitionContext::pimpl::file_credentials AcquisitionContext::pimpl::advance_session()
{
    {
        // The inner scope ends the writable accessor before the reading one is asked for, so this
        // thread does not hold both at once.
        auto writable = session_info->get_mutable_accessor();
        advance_numbers(writable->video_no, writable->sequence_no);
    }
    return *session_info->get_accessor();
}

void AcquisitionContext::pimpl::handle_lost_primary_frame()
{
    const std::uint32_t count = state->get_accessor()->averaging.value();
    fps_statistics.display_fps(0.0, count);
    log_debug("datahandler_async was informed about a lost frame in the primary device. updating trigger sequence on "
              "secondary devices.");
    bases.skip_lost_primary_frame([this](const std::string& id) {
        const auto entry = devices.entries().find(id);
        return entry != devices.entries().end() && entry->second.primary;
    });
    // With averaging 1 the lost frame was a whole measurement, so the numbers advance as if it had
    // been taken. With a higher count they advance when a collection completes, and the sets
    // collected so far stay.
    if (count == 1) {
        advance_session();
    }
}

void AcquisitionContext::pimpl::datahandler2_async()
{
    log_debug("Starting AcquisitionControl data handler thread");
    // Called for its effect on the static: the setting is read before the first record has to be
    // handled.
    acquisition_context_data_handler_detail::drop_partial();

    std::uint64_t first_trigger_id = acquisition_context_data_handler_detail::no_trigger_id;
    computation::data_map accumulated;
    while (!stopping()) {
        try {
            // Runs on every round, and the wait below ends after 100 ms at the latest, so captures
            // can expire and the stop flag is seen even when no trigger arrives.
            pending.expire();
            const auto taken = trigger_queue.pop_for(std::chrono::milliseconds(100));
            if (!taken) {
                continue;
            }
            // What a record changes (the queues, the bases, the session numbers) is announced nowhere else.
            const change_reported_at_exit handled;
            const trigger_tuple_t record = *taken;
            // Looked at after the wait: a capture may have restarted averaging meanwhile.
            if (averaging_position.load() == 0) {
                accumulated.clear();
                first_trigger_id = acquisition_context_data_handler_detail::no_trigger_id;
            }

            if (!initialization.raised()) {
                log_debug("dropping trigger_id " + std::to_string(record.trigger_id) +
                          ", AcquistionContext not initialized yet");
                continue;
            }
            if (record.trigger_id == 0) {
                handle_lost_primary_frame();
                continue;
            }

            // The sets collected so far go in as a constant reference and are replaced only after
            // the check for completeness, so a dropped set leaves them intact.
            auto set = gather_frames(record.trigger_id, accumulated);
            if (!set.complete()) {
                log_debug("Empty or unfinished - dropping the frame");
                const auto dropped = std::make_exception_ptr(common::exception_invalid_state(
                    translate("Capture failed: the frames of its trigger were dropped."), 1));
                pending.fail(record.trigger_id, dropped);
                // Within an average the capture is filed under its first trigger. With averaging 3
                // and first trigger 10, an incomplete set for 11 must also fail 10, or that caller
                // would wait on.
                if (averaging_position.load() != 0) {
                    pending.fail(first_trigger_id, dropped);
                }
                continue;
            }

            time_synchronizer->synchronize(set.timestamps, set.bases, devices, false);

            accumulated = std::move(set.collection);
            std::int32_t position = averaging_position.load();
            if (position == 0) {
                first_trigger_id = record.trigger_id;
            }
            const std::uint32_t count = state->get_accessor()->averaging.value();
            // With averaging 3 the position runs 1, 2, 0, and 0 means the collection is complete.
            // The lower bound of 1 avoids a division by zero: with averaging 0 each set is
            // complete by itself.
            position = static_cast<std::int32_t>((static_cast<std::uint32_t>(position) + 1) % std::max(count, 1u));
            averaging_position.store(position);
            if (position != 0) {
                log_debug("Averaging mode: Collecting frames... " + std::to_string(position));
                continue;
            }

            const file_credentials info = advance_session();
            bool delivered = false;
            // Caught here and not by the outer handler because only this place still knows which
            // capture to fail. The session numbers have already advanced, so a failed assembly
            // uses up its number.
            try {
                delivered = process_raw_data(first_trigger_id, info, accumulated, record.integration_time);
            } catch (...) {
                const auto failure = std::current_exception();
                common::exception_handler(translate("Could not assemble the measurement of a trigger."),
                                          common::level::error, false, "vurex_libs");
                pending.fail(first_trigger_id, failure);
            }
            const double ratio = delivered && set.attempts >= 1 ? set.delivery_ratio() : 0.0;
            fps_statistics.display_fps(ratio, state->get_accessor()->averaging.value());
            // The next record would clear this anyway at position 0; doing it now releases the
            // frames without waiting for another trigger.
            accumulated.clear();
        } catch (...) {
            // The thread must outlive any failure of one trigger record.
            common::exception_handler(translate("Error in acquisition control while handling a trigger."),
                                      common::level::error, false, "vurex_libs");
        }
    }
}

}  // namespace halvex::acquisition
