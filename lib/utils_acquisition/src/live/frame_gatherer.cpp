/*
 * Collects one frame per device for a trigger record in a short-lived trigger_set, which gather
 * builds, drives and then empties into its result. The device read first normally supplies a
 * capture time, and the remaining cameras are searched for the frame closest to it; without such a
 * time, and for devices that are no camera, the frame id is computed from the device's base. That
 * order matters, because the time match has nothing to compare with until a frame read by id has
 * yielded a timestamp.
 */
#include "frame_gatherer.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/literals.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/profile_data.hpp>
#include <halvex/mods/cam.hpp>

namespace halvex::acquisition {
namespace frame_gatherer_detail {
namespace {

/// The processing of one trigger record: the frames of every device for it, added to a copy of the collection.
class trigger_set {
public:
    using time_point = mods::ICam::time_point;

    // Works on its own copy of the accumulated collection, so a record that turns out incomplete
    // leaves the caller's collection as it was.
    trigger_set(const device_map& devices, const trigger_bases& all_bases, const TimeSynchronizer& synchronizer,
                const common::Clock& clock, std::uint64_t trigger_id, const computation::data_map& accumulated,
                const frame_gatherer::conditions& now)
        : collection(accumulated), devices_(devices), synchronizer_(synchronizer),
          retrieval_timeout_ms_(now.retrieval_timeout_ms)
    {
        // One frame period in milliseconds for the internal trigger: 25 fps gives 1000 / 25 = 40.
        tolerance_ms_ = now.internal ? 1000.0 / now.fps : 100.0;
        if (tolerance_ms_ == 0.0) {
            tolerance_ms_ = 100.0;
        }
        // The time searches may last until one frame period from now, cut to whole microseconds:
        // 30 fps gives 33333.
        deadline_ = clock.now() + std::chrono::microseconds(static_cast<std::int64_t>(std::floor(1000000.0 / now.fps)));
        auto view = all_bases.for_record(trigger_id);
        bases = std::move(view.bases);
        delta_ = view.delta;
        drop_partial_ = now.drop_partial;
    }

    /// Fetches the frame of `device_id` for this record and adds its items; false when it delivered none.
    bool retrieve(const std::string& device_id, bool first)
    {
        // An exception counts as a missing frame of this device alone, so the loop in gather goes
        // on with the others.
        try {
            return fetch(device_id, first);
        } catch (const std::exception&) {
            common::exception_handler(translate("Error in acquisition control while retrieving data from device."),
                                      common::level::error, false, "vurex_libs");
            return false;
        }
    }

    /// The device to read first: the primary, unless another camera holds fewer (but some) buffered frames.
    std::string first_device() const
    {
        // Throws when there is no primary; nothing in gather catches that, unlike the failures
        // inside retrieve.
        const auto primary = devices_.get_primary().device;
        std::string first = primary->get_ID();
        if (devices_.size() < 2) {
            return first;
        }
        const auto primary_camera = std::dynamic_pointer_cast<mods::ICam>(primary);
        // A primary that is no camera starts with the largest 32-bit count, so another camera with
        // buffered frames is preferred to it.
        std::uint64_t best = primary_camera ? primary_camera->get_availableFramesCount() : 4294967295u;
        for (const auto& [id, entry] : devices_.entries()) {
            const auto camera = std::dynamic_pointer_cast<mods::ICam>(entry.device);
            if (!camera) {
                continue;
            }
            const std::uint64_t count = camera->get_availableFramesCount();
            // With 3 frames on the primary, a camera holding 1 is read first, while one holding 0
            // or 3 changes nothing. A primary camera with no buffered frames stays first, since no
            // count is below 0.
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
        // Without a capture time there is no limit to drop by, so the buffers stay untouched.
        if (!reference_) {
            return;
        }
        for (const auto& [id, entry] : devices_.entries()) {
            if (const auto camera = std::dynamic_pointer_cast<mods::ICam>(entry.device)) {
                camera->dropOldBuffers(*reference_);
            }
        }
    }

    computation::data_map collection;
    TimeSynchronizer::timestamp_map timestamps;
    TimeSynchronizer::trigger_bases bases;
    double delivered = 0.0;
    std::int32_t attempts = 0;

private:
    // Takes a frame by capture time when a reference exists and the device is a later camera,
    // otherwise by trigger id. Only the second way records timestamps and can set the reference.
    bool fetch(const std::string& device_id, bool first)
    {
        const auto device = devices_.get(device_id).device;
        const auto camera = std::dynamic_pointer_cast<mods::ICam>(device);
        mods::frame_data_map frame;
        if (!first && reference_ && camera) {
            const auto [frame_id, difference_ms] = camera->findClosestTriggerToTimestamp(*reference_, deadline_);
            // Id 0 means that no matching frame was found, not a frame of that number.
            if (frame_id == 0) {
                log_debug("Frame missing on " + device_id);
                return false;
            }
            // The difference may have either sign: with a tolerance of 40 ms, -55 is rejected.
            // When partial sets are kept, the frame is used however far it deviates.
            if (std::abs(static_cast<double>(difference_ms)) > tolerance_ms_ && drop_partial_) {
                log_debug("Too much deviation from primary device timestamp: " + std::to_string(difference_ms) +
                          "ms! Dropping frame.");
                return false;
            }
            frame = camera->getData(frame_id, 0);
        } else {
            // The subscript inserts an entry for a device without a base, and gather hands that
            // map on in its result.
            const std::uint64_t base = bases[device_id];
            // A base of 120 and a delta of 3 ask for frame 123; the first device and one without a
            // base ask with id 0.
            const std::uint64_t frame_id = first || base == 0 ? 0 : base + delta_;
            // Later devices get the retrieval timeout plus the tolerance, whose fraction is cut
            // off: 1000 and 33.3 give 1033 ms.
            const int timeout_ms = first ? 0
                                         : static_cast<int>(retrieval_timeout_ms_ +
                                                            static_cast<std::int64_t>(tolerance_ms_));
            frame = device->getData(frame_id, timeout_ms);
            const auto fetched = std::chrono::system_clock::now();
            const auto profiling = frame.find(common::literals::profiling_data_key);
            if (profiling != frame.end()) {
                if (const auto record = std::dynamic_pointer_cast<data::ProfileData>(profiling->second)) {
                    record->addProcessingStep("enter_AcquisitionContext", fetched);
                }
            }
            // A later device read by id also replaces the reference, so the cameras after it are
            // matched to its time. If several items carry a stamp, the last one visited counts.
            for (const auto& [name, item] : frame) {
                const auto info = std::dynamic_pointer_cast<const data::CamDataInfo>(item);
                if (info && synchronizer_.get_timestamp(info, timestamps, device_id)) {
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
            // Null items are skipped before the subscript, so no empty list is created here; the
            // measurement assembler takes the front of each list without a test.
            if (item) {
                collection[name].push_back(std::move(item));
            }
        }
        delivered += 1.0;
        // Frames refused by the time match and fetches that throw leave earlier and do not enter
        // the delivery ratio.
        ++attempts;
        return true;
    }

    const device_map& devices_;
    const TimeSynchronizer& synchronizer_;
    std::int64_t retrieval_timeout_ms_;
    bool drop_partial_ = false;
    // Capture time the cameras are matched to and old buffers are dropped by; empty until a frame
    // read by id yields one.
    std::optional<time_point> reference_;
    time_point deadline_;
    double tolerance_ms_ = 100.0;
    std::uint64_t delta_ = 0;
};
}  // namespace
}  // namespace frame_gatherer_detail

frame_gatherer::frame_gatherer(const device_map& devices, const trigger_bases& bases,
                               const TimeSynchronizer& synchronizer, std::shared_ptr<common::Clock> clock)
    : devices_(devices), bases_(bases), synchronizer_(synchronizer), clock_(std::move(clock))
{
}

frame_gatherer::gathered frame_gatherer::gather(std::uint64_t trigger_id, const computation::data_map& accumulated,
                                                const conditions& now) const
{
    frame_gatherer_detail::trigger_set set(devices_, bases_, synchronizer_, *clock_, trigger_id, accumulated, now);
    gathered result;
    const std::string first = set.first_device();
    // If the first device gives nothing, no other device is asked and the result is incomplete.
    result.first_delivered = set.retrieve(first, true);
    if (result.first_delivered) {
        const auto bases = set.bases;  // the retrievals insert absent entries into set.bases
        // Only devices with a base for this record are read here. An id missing from the device
        // map fails inside retrieve and is treated as optional below.
        for (const auto& [id, base] : bases) {
            if (id == first || set.retrieve(id, false)) {
                continue;
            }
            const auto entry = devices_.entries().find(id);
            if (now.drop_partial && entry != devices_.entries().end() &&
                (entry->second.required || entry->second.primary)) {
                // The loop continues after a drop, so the remaining devices are still read for
                // this record.
                result.dropped = true;
            } else {
                log_debug(id + " not dropping frame, component's data is not required (optional)");
            }
        }
    }
    // Comes after the retrievals, which still search the buffers by time, and also runs for an
    // incomplete set.
    set.drop_old_buffers();
    result.collection = std::move(set.collection);
    result.timestamps = std::move(set.timestamps);
    result.bases = std::move(set.bases);
    result.delivered = set.delivered;
    result.attempts = set.attempts;
    return result;
}

}  // namespace halvex::acquisition
