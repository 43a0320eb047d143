// The data handler thread: takes the primary device's trigger records, fetches one frame from every device for
// each, matches the secondary cameras' frames by time, drops incomplete sets, collects the sets of an averaged
// measurement and hands the complete collection to assembly.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/literals.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/thread_tools.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/profile_data.hpp>

#include "acquisition_context_pimpl.hpp"
#include "acquisition_settings_keys.hpp"
#include "measurement_numbering.hpp"
#include "thread_roles.hpp"

namespace halvex::acquisition {
namespace {
constexpr const char* logger = "vurex_libs";
// Marks that no measurement is being collected. It cannot be 0, because a record with trigger id 0
// reports a lost primary frame.
constexpr std::uint64_t no_trigger_id = std::numeric_limits<std::uint64_t>::max();

// The static local is initialised on the first call and kept for the life of the process, so a
// later change of the setting has no effect until a restart.
bool drop_partial()
{
    static const bool drop = common::settings_file::instance("").get(drop_partial_measurements);
    return drop;
}

/// The processing of one trigger record: the frames of every device for it, added to a copy of the collection.
class trigger_set {
public:
    using pimpl = AcquisitionContext::pimpl;
    using time_point = mods::ICam::time_point;

    // Works on a copy of the collection, so a set that is dropped later leaves the frames
    // collected so far as they were.
    trigger_set(pimpl& context, const pimpl::trigger_tuple_t& record, const computation::data_map& accumulated)
        : collection(accumulated), context_(context)
    {
        double fps = 0.0;
        {
            auto readable = context.state->get_accessor();
            fps = readable->fps.value().value();
        }
        const bool internal = context.operating_mode->get_accessor()->value() == data::OperatingMode::Internal;
        // In internal mode frames may differ by up to one frame period, so 50 fps allows 20 ms; in
        // other modes the limit is 100 ms whatever the fps. The check below replaces a tolerance
        // of zero, which an infinite fps would give.
        tolerance_ms_ = internal ? 1000.0 / fps : 100.0;
        if (tolerance_ms_ == 0.0) {
            tolerance_ms_ = 100.0;
        }
        // One frame period from now, cut to whole microseconds: 30 fps gives 33333. It bounds the
        // search for a matching frame in fetch.
        deadline_ = context.clock->now() +
                    std::chrono::microseconds(static_cast<std::int64_t>(std::floor(1000000.0 / fps)));
        auto view = context.bases.for_record(record.trigger_id);
        bases = std::move(view.bases);
        delta_ = view.delta;
    }

    /// Fetches the frame of `device_id` for this record and adds its items; false when it delivered none.
    bool retrieve(const std::string& device_id, bool first)
    {
        try {
            return fetch(device_id, first);
        } catch (const std::exception&) {
            // A device that throws counts as one that delivered nothing, so the remaining devices
            // are still read. Exceptions not derived from std::exception pass on to the catch in
            // the thread's loop.
            common::exception_handler(translate("Error in acquisition control while retrieving data from device."),
                                      common::level::error, false, logger);
            return false;
        }
    }

    /// The device to read first: the primary, unless another camera holds fewer (but some) buffered frames.
    std::string first_device() const
    {
        const auto primary = context_.devices.get_primary().device;
        std::string first = primary->get_ID();
        if (context_.devices.size() < 2) {
            return first;
        }
        const auto primary_camera = std::dynamic_pointer_cast<mods::ICam>(primary);
        // A primary that is no camera has no frame count; the largest 32-bit value stands in, so
        // that a camera with some frames buffered can be chosen before it.
        std::uint64_t best = primary_camera ? primary_camera->get_availableFramesCount() : 4294967295u;
        for (const auto& [id, entry] : context_.devices.entries()) {
            const auto camera = std::dynamic_pointer_cast<mods::ICam>(entry.device);
            if (!camera) {
                continue;
            }
            const std::uint64_t count = camera->get_availableFramesCount();
            // Cameras without frames are skipped, and a tie keeps the earlier choice. With 3
            // frames at the primary, a camera holding 1 is read first, while one holding 0 or 3
            // changes nothing.
            if (count != 0 && count < best) {
                first = id;
                best = count;
            }
        }
        return first;
    }

    /// Discards the frames every camera buffered before the reference time.
    void drop_old_buffers() const
    {
        // Without a timestamp from this record there is no point in time to cut at, so the buffers
        // stay untouched.
        if (!reference_) {
            return;
        }
        for (const auto& [id, entry] : context_.devices.entries()) {
            if (const auto camera = std::dynamic_pointer_cast<mods::ICam>(entry.device)) {
                camera->dropOldBuffers(*reference_);
            }
        }
    }

    // The share of counted reads that brought a frame: two frames and one empty answer give 2 / 3.
    // Reads that threw or found no match in time are not counted as attempts. The check avoids
    // dividing by zero.
    double delivery_ratio() const { return attempts > 0 ? delivered / attempts : 0.0; }

    computation::data_map collection;
    TimeSynchronizer::timestamp_map timestamps;
    TimeSynchronizer::trigger_bases bases;
    double delivered = 0.0;
    std::int32_t attempts = 0;

private:
    // Finds the frame in one of two ways. Once a reference time is known, further cameras are
    // searched for the frame nearest to it; the first device, devices that are no cameras and
    // reads without a reference ask by trigger number instead.
    bool fetch(const std::string& device_id, bool first)
    {
        const auto device = context_.devices.get(device_id).device;
        const auto camera = std::dynamic_pointer_cast<mods::ICam>(device);
        mods::frame_data_map frame;
        if (!first && reference_ && camera) {
            const auto [frame_id, difference_ms] = camera->findClosestTriggerToTimestamp(*reference_, deadline_);
            if (frame_id == 0) {
                log_debug("Frame missing on " + device_id);
                return false;
            }
            // The deviation counts in both directions, and a frame exactly at the limit passes:
            // with 20 ms allowed, -20 is kept and 21 is refused. When partial measurements are not
            // dropped, the nearest frame is used however far off it is.
            if (std::abs(static_cast<double>(difference_ms)) > tolerance_ms_ && drop_partial()) {
                log_debug("Too much deviation from primary device timestamp: " + std::to_string(difference_ms) +
                          "ms! Dropping frame.");
                return false;
            }
            frame = camera->getData(frame_id, 0);
        } else {
            // The subscript inserts a base of 0 for an unknown device. A base of 0 asks with id 0,
            // as for the first device; otherwise base 100 and delta 3 ask for frame 103.
            const std::uint64_t base = bases[device_id];
            const std::uint64_t frame_id = first || base == 0 ? 0 : base + delta_;
            // The first device is asked without waiting. The others get the retrieval timeout plus
            // the tolerance in whole milliseconds, so 33.3 adds 33.
            const int timeout_ms = first ? 0
                                         : static_cast<int>(context_.retrieval_timeout_ms +
                                                            static_cast<std::int64_t>(tolerance_ms_));
            frame = device->getData(frame_id, timeout_ms);
            const auto fetched = std::chrono::system_clock::now();
            const auto profiling = frame.find(common::literals::profiling_data_key);
            if (profiling != frame.end()) {
                if (const auto record = std::dynamic_pointer_cast<data::ProfileData>(profiling->second)) {
                    record->addProcessingStep("enter_AcquisitionContext", fetched);
                }
            }
            for (const auto& [name, item] : frame) {
                const auto info = std::dynamic_pointer_cast<const data::CamDataInfo>(item);
                // The timestamp found here becomes the reference that later cameras are matched to
                // and that drop_old_buffers cuts at. This is why the first device has to be read
                // before the others.
                if (info && context_.time_synchronizer->get_timestamp(info, timestamps, device_id)) {
                    reference_ = timestamps.at(device_id);
                }
            }
        }
        if (frame.empty()) {
            ++attempts;
            return false;
        }
        for (auto& [name, item] : frame) {
            if (!first && name == common::literals::profiling_data_key) {
                continue;  // only the first device's profiling record describes the measurement
            }
            // Items are appended under their name, so an averaged measurement ends up with one
            // entry per collected set. Null items are left out, though the device still counts as
            // having delivered.
            if (item) {
                collection[name].push_back(std::move(item));
            }
        }
        delivered += 1.0;
        ++attempts;
        return true;
    }

    pimpl& context_;
    // Empty until a read by trigger number brings a timestamp; until then fetch cannot match by
    // time.
    std::optional<time_point> reference_;
    time_point deadline_;
    double tolerance_ms_ = 100.0;
    std::uint64_t delta_ = 0;
};
}  // namespace

void AcquisitionContext::pimpl::init_datahandler()
{
    trigger_bases::base_map next;
    for (const auto& [id, entry] : devices.entries()) {
        next[id] = entry.device->get_NextTriggerID();
        log_debug("AcquisitionContext - initDataHandler " + id + " -> " + std::to_string(next[id]));
    }
    bases.reset(next, devices.get_primary().device->get_ID());
    // Position 0 makes the thread discard a half-collected average when it takes the next record,
    // so frames from before and after the new bases do not mix.
    averaging_position.store(0);
}

AcquisitionContext::pimpl::file_credentials AcquisitionContext::pimpl::advance_session()
{
    {
        // The inner block ends the writable accessor before a readable one is taken on the same
        // object.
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
    // Without averaging, a lost frame is a lost measurement and still uses up its number, leaving
    // a gap in the numbering. With averaging the collection simply goes on with the next record,
    // so no number is spent.
    if (count == 1) {
        advance_session();
    }
}

// Handles one trigger record per pass. Each failure is dealt with inside the pass, so the thread
// ends only when stopping() reports it. The accumulated frames and the first trigger id belong to
// this thread alone; other code restarts an average by setting the position to 0.
void AcquisitionContext::pimpl::datahandler2_async()
{
    common::setOwnThreadCoreAffinity(data_handler_role().cores);
    common::setOwnThreadName("AcquisitionCoordinator");
    log_debug("Starting AcquisitionControl data handler thread");
    // Called for its side effect: the setting is read now and not while the first trigger is being
    // handled.
    drop_partial();

    std::uint64_t first_trigger_id = no_trigger_id;
    computation::data_map accumulated;
    while (!stopping()) {
        try {
            expire_pending();
            // The wait is limited so that an idle thread still looks at the stop condition and at
            // expired captures about every 100 ms.
            const auto taken = trigger_queue.pop_for(std::chrono::milliseconds(100));
            if (!taken) {
                continue;
            }
            const trigger_tuple_t record = *taken;
            // Looked at after the wait: a capture may have restarted averaging meanwhile.
            if (averaging_position.load() == 0) {
                accumulated.clear();
                first_trigger_id = no_trigger_id;
            }

            if (!initialized.load()) {
                log_debug("dropping trigger_id " + std::to_string(record.trigger_id) +
                          ", AcquistionContext not initialized yet");
                continue;
            }
            if (record.trigger_id == 0) {
                handle_lost_primary_frame();
                continue;
            }

            trigger_set set(*this, record, accumulated);
            const std::string first = set.first_device();
            const bool got_data = set.retrieve(first, true);
            bool drop = false;
            if (got_data) {
                const auto bases = set.bases;  // the retrievals insert absent entries into set.bases
                for (const auto& [id, base] : bases) {
                    if (id == first || set.retrieve(id, false)) {
                        continue;
                    }
                    const auto entry = devices.entries().find(id);
                    // A missing frame spoils the set only if the setting asks for it and the
                    // device is required or the primary, which may be read here when another
                    // camera came first. The loop goes on after a drop, so the remaining devices
                    // are still read for this trigger.
                    if (drop_partial() && entry != devices.entries().end() &&
                        (entry->second.required || entry->second.primary)) {
                        drop = true;
                    } else {
                        log_debug(id + " not dropping frame, component's data is not required (optional)");
                    }
                }
            }
            // Done for dropped sets too, so that frames older than this trigger do not pile up in
            // the cameras.
            set.drop_old_buffers();
            if (!got_data || drop) {
                log_debug("Empty or unfinished - dropping the frame");
                const auto dropped = std::make_exception_ptr(common::exception_invalid_state(
                    translate("Capture failed: the frames of its trigger were dropped."), 1));
                fail_pending(record.trigger_id, dropped);
                // In the middle of an average the measurement is known by its first trigger, so a
                // capture waiting under that id has to fail as well. The position and the frames
                // collected earlier stay as they are.
                if (averaging_position.load() != 0) {
                    fail_pending(first_trigger_id, dropped);
                }
                continue;
            }

            time_synchronizer->synchronize(set.timestamps, set.bases, devices, false);

            // From here on the set counts towards the measurement. The collection is moved out, so
            // only the other members of set may be read below.
            accumulated = std::move(set.collection);
            std::int32_t position = averaging_position.load();
            if (position == 0) {
                first_trigger_id = record.trigger_id;
            }
            const std::uint32_t count = state->get_accessor()->averaging.value();
            // Wraps to 0 when the last set is in: a count of 4 gives 1, 2, 3, 0. A count of 1
            // gives 0 at once, and max makes a count of 0 behave the same instead of dividing by
            // zero.
            position = static_cast<std::int32_t>((static_cast<std::uint32_t>(position) + 1) % std::max(count, 1u));
            averaging_position.store(position);
            if (position != 0) {
                log_debug("Averaging mode: Collecting frames... " + std::to_string(position));
                continue;
            }

            // The number is taken before assembly, so a measurement whose assembly fails uses one
            // up as well.
            const file_credentials info = advance_session();
            bool delivered = false;
            // Caught here and not by the outer handler, so that the waiting capture receives the
            // error and the statistics and the clean-up below still run.
            try {
                delivered = process_raw_data(first_trigger_id, info, accumulated, record.integration_time);
            } catch (...) {
                const auto failure = std::current_exception();
                common::exception_handler(translate("Could not assemble the measurement of a trigger."),
                                          common::level::error, false, logger);
                fail_pending(first_trigger_id, failure);
            }
            // The ratio describes the last set of an average, not all of them, and is 0 when
            // assembly failed.
            const double ratio = delivered && set.attempts >= 1 ? set.delivery_ratio() : 0.0;
            fps_statistics.display_fps(ratio, state->get_accessor()->averaging.value());
            accumulated.clear();
        } catch (...) {
            // The thread must outlive any failure of one trigger record.
            common::exception_handler(translate("Error in acquisition control while handling a trigger."),
                                      common::level::error, false, logger);
        }
    }
}

}  // namespace halvex::acquisition
