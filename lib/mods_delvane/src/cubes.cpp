// The raw and dark-subtracted cubes of a Delvane1.
#include <chrono>
#include <string>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/cuda/delvane/module_launchers.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/mods/delvane/delvane1.hpp>

#include "cube_steps.hpp"
#include "dark_subtract.hpp"
#include "delvane1_pimpl.hpp"

namespace halvex::mods::delvane {
namespace {
namespace lit = data::literals;
namespace keys = common::literals_settings_file;
using clock = std::chrono::system_clock;

using detail::now;
using detail::prefetch;
using detail::read_prefetching;
using detail::sizes;
using detail::store_offsets_used;
using detail::underflow_tolerance;

// A null item gives false, because dynamic_cast of a null pointer is null; a true result therefore
// also proves that the item exists.
template <typename T>
bool is(const data::IGenericData* item)
{
    return dynamic_cast<const data::GenericData<T>*>(item) != nullptr;
}

// The dark subtraction of one cube: on the device when CUDA is in use, where the launcher reads the settings itself.
void subtract_dark(const std::shared_ptr<data::IGenericData>& cube, const std::shared_ptr<data::IGenericData>& info,
                   const Delvane1::pimpl::reference_cube& dark, double ratio, bool correct)
{
    if (common::cudaUse(false)) {
        // The launcher takes the info words as a frozen buffer, not as a cv::Mat, so they are
        // wrapped first. `correct` is not handed on along this route.
        const auto dark_info = data::GenericData<unsigned short>::create(
            dark.second, data::MemoryFactory::FactoryArgs{data::CudaOptimized}, false, data::RowColumnChannel);
        cuda::delvane::cudaDarkSubtract(cube, info, dark.first, dark_info->freeze(), ratio);
        return;
    }
    // Read on the first host subtraction and kept for the life of the process.
    static const int tolerance = underflow_tolerance();
    // Changes cube and info in place, so both must still be unfrozen when they get here.
    detail::dark_subtract_host(*cube, *info, *dark.first, dark.second, ratio, correct, tolerance);
}
}  // namespace

// Cubalizes the raw frame in its own data type and stores the result without any reference but the
// distance. A missing raw frame or an incomplete result ends the call early, with the flags
// already removed but no cube assigned.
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
    // From here on, preview and measurement share the same const cube.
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

// Follows the path of cubalize_raw, but subtracts a dark that is already a cube, voxel by voxel,
// between cubalizing and freezing. Preview, stored cube and info layer therefore all show the
// subtracted state.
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
    // The new cube is still mutable and the loaded dark is frozen, hence the plain types for one
    // and the const types for the other. Passing this test also makes it valid to dereference
    // cube, info and dark below.
    if (!(is<unsigned char>(cube_item) || is<unsigned short>(cube_item)) || !is<unsigned short>(result.info.get()) ||
        !(is<const unsigned char>(dark.first.get()) || is<const unsigned short>(dark.first.get())))
        return;
    // A dark of another calibration or binning would be read outside its buffers.
    if (!detail::reference_fits(dark, *cube_item)) {
        detail::warn_misfit("Dark reference of {1} (info image {2}) does not fit the cube of {3}.", dark, *cube_item);
        return;
    }
    // A target of 20 ms with a dark of 10 ms gives 2, so a dark count of 50 is subtracted as 100.
    // On the host this applies only when correct_time is set; otherwise the dark is subtracted
    // unscaled.
    const double ratio = measurement->get_integrationTime() / dark_reference->get_integrationTime();
    subtract_dark(result.cube, result.info, dark, ratio, correct_time);
    // Has to follow the subtraction: a copy started earlier could bring the values from before it
    // to the host.
    prefetch(fetch_cube, *result.info, *result.cube);

    std::shared_ptr<const data::IGenericData> cube = result.cube->freeze();
    (void)impl_->calib->calculateExposureMetrics(raw->to_mat_const(), impl_->auto_exp_max, impl_->auto_exp_interval);
    impl_->extractPreviewFromCube(measurement, cube, distance, false);
    // Taken after the subtraction, so the stored info layer includes the flags that came from the
    // dark.
    const cv::Mat info_image = result.info->to_mat_const();
    impl_->assign_cube(measurement, lit::cube_name, data::CaptureMode::Cube_DarkSubtract, impl_->cube_bit_depth, cube,
                       sizes(*impl_->calib), impl_->calib->get_wavelengths(), info_image);
    store_offsets_used(offsets, measurement);
    impl_->store_as_image(info_image, measurement, lit::cube_info_name, false);
    // Compares the measurement with the dark and uses the flag names for integration time and
    // temperature of a dark reference.
    impl_->ref_consistency(measurement.get(), measurement.get(), dark_reference, "Dark",
                           lit::err_inttime_flag_name_dark, lit::err_temp_flag_name_dark);
    measurement->addProfileStep("Cubalize_DS", start, now());
}
}  // namespace halvex::mods::delvane
