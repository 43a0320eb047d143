// Measurement assembly: a complete collection of frame sets becomes a raw measurement (averaged, preprocessed,
// with its metadata and settings record), corrects the exposure, and goes to its capture or the queue.
#include <halvex/common/literals.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/computation/average.hpp>
#include <halvex/computation/preprocessing/preprocessor.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/profile_data.hpp>
#include <halvex/data/types/string_data.hpp>
#include <halvex/factory/calibration.hpp>

#include "acquisition_context_pimpl.hpp"
#include "measurement_numbering.hpp"

namespace halvex::acquisition {
namespace {
constexpr const char* logger = "vurex_libs";

/// The settings as they were at the first measurement of the process, secrets redacted.
const std::string& settings_text()
{
    static const std::string text = common::settings_file::instance("").to_string();
    return text;
}
}  // namespace

// Returns true once the measurement has reached a waiting capture or the queue, false while
// stopping or when the queue does not take it.
bool AcquisitionContext::pimpl::process_raw_data(const std::uint64_t& trigger_id, file_credentials info,
                                                 computation::data_map collection, double integration_time)
{
    if (stopping()) {
        return false;
    }
    const double fps = state->get_accessor()->fps.value().value();
    const auto mode = operating_mode->get_accessor()->value();
    const capability_set software = capabilities_of("Software");

    // Built before the destination is known, so the exposure correction inside also runs for a
    // measurement that the full queue then drops.
    auto measurement = process_measurement(collection, integration_time, info, software, mode, fps, trigger_id);

    // A capture waiting for this trigger id receives the measurement through its promise and the
    // queue is bypassed. Without one the measurement counts as spontaneous and is queued.
    auto pending = take_pending(trigger_id);
    if (!pending) {
        log_debug("spontaneous measurement id: " + std::to_string(trigger_id));
        if (measurement_queue.push(std::move(measurement)) == common::push_result::queued) {
            return true;
        }
        log_debug("image queue full");
        return false;
    }
    if (measurement->getData().contains(common::literals::profiling_data_key)) {
        measurement->addProfilePoint("softwareTriggerSent", pending->trigger_sent);
    }
    pending->promise.set_value(std::move(measurement));
    return true;
}

// Averages first, then preprocesses, so the preprocessor sees one merged frame per item wherever
// averaging succeeded. The exposure is computed last because it needs the finished measurement.
AcquisitionContext::measurement_ptr
AcquisitionContext::pimpl::process_measurement(const computation::data_map& collection, double integration_time,
                                               const file_credentials& info, const capability_set& capabilities,
                                               data::OperatingMode::OperatingMode mode, std::optional<double> fps,
                                               std::uint64_t trigger_id)
{
    const auto now = clock->now();
    // Starts at the present and only moves back, so the result is the earliest stamp and never
    // lies in the future: with now at 100 and stamps of 97, 95 and 103 it becomes 95.
    data::Measurement::time_point capture_time = now;
    for (const auto& [name, items] : collection) {
        // Only the first item of each list is looked at, and front() requires that no list in the
        // collection is empty.
        const auto info_item = std::dynamic_pointer_cast<const data::CamDataInfo>(items.front());
        if (!info_item) {
            continue;
        }
        const auto stamp = info_item->capture_time;
        // The exchange runs only for a stamp in the future and clears the flag, so the error is
        // logged once rather than for every frame until the flag is set again.
        if (stamp > now && clock_check.exchange(false)) {
            log_error(translate("Internal hardware clock malfunction detected."), logger);
        }
        if (stamp < capture_time) {
            capture_time = stamp;
        }
    }

    const std::string name = measurement_name(info.name, info.video_no, info.sequence_no);
    log_debug("create measurement '" + name + "'");

    // Works on a copy of the map, so the lists in the collection stay unmerged. frame_count is 0
    // when no image list held at least two frames.
    auto [frame_count, averaged] = computation::average_by_type(collection, true);
    if (preprocessor) {
        preprocessor->apply(averaged);
    }

    auto measurement = std::make_shared<data::Measurement>(
        ".", name, integration_time, assembly_data, product_data, capture_time, factory_calibration_date,
        calibration_unique_id, calibration->get_calib_file(), std::nullopt, std::nullopt, std::nullopt, "", "",
        info.name, info.sequence_no, info.video_no, frame_count, trigger_id, capabilities, true, mode, fps);

    data::Measurement::data_map_t items;
    for (const auto& [item_name, list] : averaged) {
        if (!list.empty()) {
            // A list that averaging left unmerged, for example because its frames differ in size,
            // contributes its first item only.
            items[item_name] = {list.front()};  // set_Data keeps image buffers in their frozen form
        }
    }
    measurement->set_Data(std::move(items));

    // Taken from the collection rather than the averaged map, so the step is added to the record
    // that came with the frames.
    const auto profiling = collection.find(common::literals::profiling_data_key);
    if (profiling != collection.end()) {
        if (const auto record = std::dynamic_pointer_cast<const data::ProfileData>(profiling->second.front())) {
            // The record's steps have their own lock; the item is shared read-only otherwise.
            std::const_pointer_cast<data::ProfileData>(record)->addProcessingStep("leave_AcquisitionContext",
                                                                                  std::chrono::system_clock::now());
            measurement->addDataElement(common::literals::profiling_data_key, {record});
        }
    }
    measurement->addDataElement(data::literals::record_settings, {std::make_shared<data::StringData>(settings_text())});

    bool auto_exposure_on = false;
    double max_time = 0.0;
    double current = 0.0;
    {
        // The values are copied out in their own scope, so the state accessor is released before
        // calculate and set_integration_time run.
        auto readable = state->get_accessor();
        auto_exposure_on = readable->auto_exposure.value();
        max_time = readable->auto_exposure_max_time.value();
        current = readable->integration_time.value().value();
    }
    if (auto_exposure_on) {
        // No value means the exposure stays as it is. The calculation uses the integration time
        // passed in with the frames, which can differ from the one now in the state.
        if (const auto wanted = auto_exposure->calculate(measurement, integration_time, frame_count)) {
            // Comparing after the cap avoids needless calls: with 40 wanted, a maximum of 25 and
            // 25 already set, nothing is sent.
            const double limited = std::min(*wanted, max_time);
            if (limited != current) {
                set_integration_time(limited);
            }
        }
    }
    return measurement;
}

}  // namespace halvex::acquisition
