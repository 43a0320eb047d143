// The raw and dark-subtracted cubes of a Delvane1.
#include <chrono>
#include <string>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/mods/delvane/delvane1.hpp>

#include "dark_subtract.hpp"
#include "delvane1_pimpl.hpp"

namespace halvex::mods::delvane {
namespace {
namespace lit = data::literals;
namespace keys = common::literals_settings_file;
using clock = std::chrono::system_clock;

data::Measurement::time_point now()
{
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(clock::now());
}

bool read_prefetching()
{
    return common::settings_file::instance("").get(keys::enable_cube_prefetching);
}

// Starts the copies to the host early where the device overlaps them with work.
void prefetch(bool enabled, const data::IGenericData& info, const data::IGenericData& cube)
{
    if (enabled && (common::cudaOverlap() || common::cudaUnifiedAddressing())) {
        info.synchronize(false);
        cube.synchronize(false);
    }
}

int underflow_tolerance()
{
    const auto node = common::settings_file::instance("").get_property("dark_underflow_tolerance_counts");
    return common::pugixml::evaluate_attribute<int>(node.node().attribute("value"), 5);
}

std::string dims_text(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels)
{
    return std::to_string(columns) + " x " + std::to_string(rows) + " x " + std::to_string(channels);
}

template <typename T>
bool is(const data::IGenericData* item)
{
    return dynamic_cast<const data::GenericData<T>*>(item) != nullptr;
}

Delvane1::pimpl::cube_size sizes(const delvane_processing::calibration& calib)
{
    const auto [columns, rows, channels] = calib.get_cube_size();
    return {columns, rows, channels};
}

// The step every cube path ends with: the offsets used, so processing the measurement again without a distance
// reference gives the same cube, and the info layer.
void store_offsets_used(const delvane_common::offsets& offsets, std::shared_ptr<data::Measurement>& target)
{
    offsets.saveToMeasurement(target, "DISTANCE_CHANNEL_OFFSETS_USED", "DISTANCE_ZOOM_USED",
                              "DISTANCE_PAN_OFFSETS_USED", "", "PAN_DIST_ZOOM", "DISTANCE_DATA",
                              "OFFSETS_CUBE_INFO_LAYER", "OFFSETS_PAN_INFO_LAYER");
}

// The dark subtraction of one cube. The host path for now; the GPU route's launcher takes its place when CUDA is
// in use.
void subtract_dark(data::IGenericData& cube, data::IGenericData& info, const Delvane1::pimpl::reference_cube& dark,
                   double ratio, bool correct)
{
    static const int tolerance = underflow_tolerance();
    detail::dark_subtract_host(cube, info, *dark.first, dark.second, ratio, correct, tolerance);
}
}  // namespace

void Delvane1::cubalize_raw(MeasurementRef measurement, Ref distance) const
{
    static const bool fetch_cube = read_prefetching();
    const auto start = now();
    pimpl::remove_flags_on_cube_assignment(measurement);
    const auto raw = data::genericdata_from_measurement(measurement, impl_->channel_id);
    if (!raw)
        return;
    (void)impl_->calib->calculateExposureMetrics(raw->to_mat_const(), impl_->auto_exp_max, impl_->auto_exp_interval);

    const auto offsets = impl_->getOffsets(distance, measurement.get());
    const auto result = impl_->calib->cubalize(raw, offsets, delvane_common::ProcessingDataType::AsRaw);
    if (!result.cube || !result.info)
        return;
    prefetch(fetch_cube, *result.info, *result.cube);
    std::shared_ptr<const data::IGenericData> cube = result.cube->freeze();
    const std::shared_ptr<const data::IGenericData> info = result.info->freeze();

    impl_->extractPreviewFromCube(measurement, cube, distance, false);
    const cv::Mat info_image = info->to_mat_const();
    impl_->assign_cube(measurement, lit::cube_name, data::CaptureMode::Cube_Raw, impl_->cube_bit_depth, cube,
                       sizes(*impl_->calib), impl_->calib->get_wavelengths(), info_image);
    store_offsets_used(offsets, measurement);
    impl_->store_as_image(info_image, measurement, lit::cube_info_name, false);
    measurement->addProfileStep("Cubalize_Raw", start, now());
}

void Delvane1::cubalize_ds(MeasurementRef measurement, Ref dark_reference, Ref distance) const
{
    static const bool fetch_cube = read_prefetching();
    const auto start = now();
    pimpl::remove_flags_on_cube_assignment(measurement);
    static const bool correct_time = common::settings_file::instance("").get("correct_ref_integration_time", false);

    const auto raw = data::genericdata_from_measurement(measurement, impl_->channel_id);
    const auto dark = impl_->load_cube(dark_reference);
    if (!raw)
        return;
    const auto offsets = impl_->getOffsets(distance, measurement.get());
    const auto result = impl_->calib->cubalize(raw, offsets, delvane_common::ProcessingDataType::AsRaw);
    const auto* cube_item = result.cube.get();
    if (!(is<unsigned char>(cube_item) || is<unsigned short>(cube_item)) || !is<unsigned short>(result.info.get()) ||
        !(is<const unsigned char>(dark.first.get()) || is<const unsigned short>(dark.first.get())))
        return;
    // A dark of another calibration or binning would be read outside its buffers.
    const auto& d = *dark.first;
    if (d.getColumns() != cube_item->getColumns() || d.getRows() != cube_item->getRows() ||
        d.getChannels() != cube_item->getChannels() ||
        static_cast<std::uint64_t>(dark.second.cols) != cube_item->getColumns() ||
        static_cast<std::uint64_t>(dark.second.rows) != cube_item->getRows() || dark.second.type() != CV_16UC1) {
        log_warning(
            wformat(translate("Dark reference of {1} (info image {2}) does not fit the cube of {3}.")) %
                to_wstr_replacing(dims_text(d.getColumns(), d.getRows(), d.getChannels())) %
                to_wstr_replacing(dims_text(static_cast<std::uint64_t>(dark.second.cols),
                                            static_cast<std::uint64_t>(dark.second.rows),
                                            static_cast<std::uint64_t>(dark.second.channels()))) %
                to_wstr_replacing(dims_text(cube_item->getColumns(), cube_item->getRows(), cube_item->getChannels())),
            "vurex_libs");
        return;
    }
    const double ratio = measurement->get_integrationTime() / dark_reference->get_integrationTime();
    subtract_dark(*result.cube, *result.info, dark, ratio, correct_time);
    prefetch(fetch_cube, *result.info, *result.cube);

    std::shared_ptr<const data::IGenericData> cube = result.cube->freeze();
    (void)impl_->calib->calculateExposureMetrics(raw->to_mat_const(), impl_->auto_exp_max, impl_->auto_exp_interval);
    impl_->extractPreviewFromCube(measurement, cube, distance, false);
    const cv::Mat info_image = result.info->to_mat_const();
    impl_->assign_cube(measurement, lit::cube_name, data::CaptureMode::Cube_DarkSubtract, impl_->cube_bit_depth, cube,
                       sizes(*impl_->calib), impl_->calib->get_wavelengths(), info_image);
    store_offsets_used(offsets, measurement);
    impl_->store_as_image(info_image, measurement, lit::cube_info_name, false);
    impl_->ref_consistency(measurement.get(), measurement.get(), dark_reference, "Dark",
                           lit::err_inttime_flag_name_dark, lit::err_temp_flag_name_dark);
    measurement->addProfileStep("Cubalize_DS", start, now());
}
}  // namespace halvex::mods::delvane
