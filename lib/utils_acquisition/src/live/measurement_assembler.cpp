/*
 * Turns a finished collection into one measurement: it finds the capture time, averages the frames
 * by type, preprocesses the averages, and attaches the calibration's metadata, the profiling
 * record and the settings text. The complete measurement is then judged by auto exposure, whose
 * answer goes back to the devices through the feedback. The correction therefore concerns later
 * frames, while this measurement keeps the integration time it was given.
 */
#include "measurement_assembler.hpp"

#include <algorithm>

#include <halvex/acquisition/auto_exposure_calculator.hpp>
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

#include "measurement_numbering.hpp"

namespace halvex::acquisition {
namespace measurement_assembler_detail {
namespace {

/// The settings as they were at the first measurement of the process, secrets redacted.
const std::string& settings_text()
{
    static const std::string text = common::settings_file::instance("").to_string();
    return text;
}
}  // namespace
}  // namespace measurement_assembler_detail

measurement_assembler::origin measurement_assembler::origin::of(const factory::Calibration& calibration)
{
    return {calibration.getAssemblyData(), calibration.getProductData(), calibration.getFactoryCalibrationDate(),
            calibration.getUniqueId(),     calibration.get_calib_file(), calibration.getPreprocessor()};
}

measurement_assembler::measurement_assembler(origin from, std::shared_ptr<common::Clock> clock,
                                             std::shared_ptr<AutoExposureCalculator> auto_exposure,
                                             exposure_feedback& feedback)
    : origin_(std::move(from)), clock_(std::move(clock)), auto_exposure_(std::move(auto_exposure)), feedback_(feedback)
{
}

measurement_assembler::measurement_ptr
measurement_assembler::assemble(const computation::data_map& collection, double integration_time,
                                const file_credentials& info, const capability_set& capabilities,
                                data::OperatingMode::OperatingMode mode, std::optional<double> fps,
                                std::uint64_t trigger_id)
{
    // Read once, so that the fallback capture time and the test for stamps in the future use the
    // same instant.
    const auto now = clock_->now();
    data::Measurement::time_point capture_time = now;
    for (const auto& [name, items] : collection) {
        // Only the first item of each list is examined, and the lists must not be empty.
        const auto info_item = std::dynamic_pointer_cast<const data::CamDataInfo>(items.front());
        if (!info_item) {
            continue;
        }
        const auto stamp = info_item->capture_time;
        // The exchange hands true to a single caller, so threads assembling at the same time still
        // log once. A future stamp never becomes the capture time: stamps of now + 5 ms and now -
        // 20 ms give now - 20 ms.
        if (stamp > now && clock_check_.exchange(false)) {
            log_error(translate("Internal hardware clock malfunction detected."), "vurex_libs");
        }
        if (stamp < capture_time) {
            capture_time = stamp;
        }
    }

    const std::string name = measurement_name(info.name, info.video_no, info.sequence_no);
    log_debug("create measurement '" + name + "'");

    auto [frame_count, averaged] = computation::average_by_type(collection, true);
    // Runs after averaging and changes the averages in place, so the preprocessor works on the
    // averaged items instead of every gathered frame.
    if (origin_.preprocessor) {
        origin_.preprocessor->apply(averaged);
    }

    auto measurement = std::make_shared<data::Measurement>(
        ".", name, integration_time, origin_.assembly_data, origin_.product_data, capture_time,
        origin_.factory_calibration_date, origin_.calibration_unique_id, origin_.calib_file, std::nullopt, std::nullopt,
        std::nullopt, "", "", info.name, info.sequence_no, info.video_no, frame_count, trigger_id, capabilities, true,
        mode, fps);

    data::Measurement::data_map_t items;
    for (const auto& [item_name, list] : averaged) {
        // Each name keeps one averaged item; a name whose list is empty is left out of the
        // measurement.
        if (!list.empty()) {
            items[item_name] = {list.front()};  // set_Data keeps image buffers in their frozen form
        }
    }
    measurement->set_Data(std::move(items));

    // Looked up in the collection as gathered, not in the averages. When several trigger records
    // were accumulated, the record that was added first describes the measurement.
    const auto profiling = collection.find(common::literals::profiling_data_key);
    if (profiling != collection.end()) {
        if (const auto record = std::dynamic_pointer_cast<const data::ProfileData>(profiling->second.front())) {
            // The record's steps have their own lock; the item is shared read-only otherwise.
            std::const_pointer_cast<data::ProfileData>(record)->addProcessingStep("leave_AcquisitionContext",
                                                                                  std::chrono::system_clock::now());
            measurement->addDataElement(common::literals::profiling_data_key, {record});
        }
    }
    measurement->addDataElement(data::literals::record_settings,
                                {std::make_shared<data::StringData>(measurement_assembler_detail::settings_text())});

    // Last, because the calculation reads the finished measurement.
    correct_exposure(measurement, integration_time, frame_count);
    return measurement;
}

// Takes one reading of the settings and decides from it; the request it may send is not waited
// for.
void measurement_assembler::correct_exposure(const measurement_ptr& measurement, double integration_time,
                                             std::uint64_t frame_count)
{
    const auto now_set = feedback_.exposure();
    if (!now_set.auto_exposure) {
        return;
    }
    // An empty answer means that no change is wanted.
    if (const auto wanted = auto_exposure_->calculate(measurement, integration_time, frame_count)) {
        // The limit is applied before the comparison, which is against the current setting and not
        // the measurement's own time. With 80 ms wanted and a limit of 50, a setting of 40 leads
        // to a request for 50, while a setting already at 50 sends none and so avoids repeating
        // the request for each measurement.
        const double limited = std::min(*wanted, now_set.max_time_ms);
        if (limited != now_set.integration_time_ms) {
            feedback_.set_integration_time(limited);
        }
    }
}

}  // namespace halvex::acquisition
