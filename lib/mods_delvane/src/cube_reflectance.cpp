// The reflectance cube of a Delvane1.
#include <memory>
#include <optional>
#include <string>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/log.hpp>
#include <halvex/cuda/delvane/module_launchers.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/mods/delvane/delvane1.hpp>

#include "cube_steps.hpp"
#include "delvane1_pimpl.hpp"
#include "reflectance_calculus.hpp"

namespace halvex::mods::delvane {
namespace {
namespace lit = data::literals;
using reference_cube = Delvane1::pimpl::reference_cube;

/// 8 or 16 for a read-only reference cube of that element type, else 0.
int bits_of(const data::IGenericData* item)
{
    // The casts name const element types, matching the read-only references that load_cube hands
    // out. A null item also gives 0, since a dynamic_cast of null is null.
    if (dynamic_cast<const data::GenericData<const unsigned char>*>(item) != nullptr)
        return 8;
    if (dynamic_cast<const data::GenericData<const unsigned short>*>(item) != nullptr)
        return 16;
    return 0;
}

/// Calls f with a null pointer of the element type of `bits` (8 or 16).
template <typename F>
void with_element(int bits, F&& f)
{
    // Everything other than 8 is taken as 16 bits, so a 0 from bits_of must be ruled out before
    // the call, as cubalize_ref does.
    if (bits == 8)
        f(static_cast<const unsigned char*>(nullptr));
    else
        f(static_cast<const unsigned short*>(nullptr));
}

/// The host reflectance for the element types of the three references.
void reflectance_on_host(data::GenericData<unsigned short>& cube, data::GenericData<unsigned short>& info,
                         reference_cube& dark, reference_cube& white, reference_cube& white_dark, double dark_ratio,
                         double white_ratio, double white_dark_ratio)
{
    // The order is columns, rows, channels, not the row-column-channel order of the buffers'
    // layout.
    const unsigned long size[3] = {cube.getColumns(), cube.getRows(), cube.getChannels()};
    cv::Mat info_image = info._getMatHeader();
    auto* values = static_cast<unsigned short*>(cube.memory()->get_mutable());
    // Each nested call fixes one reference's element type at compile time, so 8 or 16 bits for
    // three references gives eight instantiations. The tags are null pointers used only through
    // decltype and never dereferenced; the cube's values and info image are updated in place.
    with_element(bits_of(dark.first.get()), [&](auto dark_tag) {
        with_element(bits_of(white.first.get()), [&](auto white_tag) {
            with_element(bits_of(white_dark.first.get()), [&](auto white_dark_tag) {
                reflectance_calculus_generic(
                    size, info_image, dark.second, white.second, white_dark.second, values,
                    static_cast<decltype(dark_tag)>(dark.first->get_const_anonymous()),
                    static_cast<decltype(white_tag)>(white.first->get_const_anonymous()),
                    static_cast<decltype(white_dark_tag)>(white_dark.first->get_const_anonymous()), dark_ratio,
                    white_ratio, white_dark_ratio);
            });
        });
    });
}

std::shared_ptr<const data::IGenericData> on_device(const cv::Mat& image)
{
    // The loaded references carry their info words as cv::Mat, while cudaReflectance takes data
    // buffers, so each image is wrapped as a frozen 16-bit buffer in the row-column-channel layout
    // the launcher insists on.
    return data::GenericData<unsigned short>::create(image, data::MemoryFactory::FactoryArgs{data::CudaOptimized},
                                                     false, data::RowColumnChannel)
        ->freeze();
}
}  // namespace

// Cubalizes the raw frame to 16 bits, converts that cube in place to reflectance on the host or
// the GPU, then stores it with its info image and preview. The steps up to the fit check can
// return early, leaving no cube stored; from the ratios on, both branches fill the same result
// buffers, so the storing code is shared.
void Delvane1::cubalize_ref(MeasurementRef measurement, Ref dark_reference, Ref white_reference,
                            Ref white_dark_reference, Ref distance) const
{
    // Being static, the setting is read once, at the first call, and later changes to it have no
    // effect here.
    static const bool fetch_cube = detail::read_prefetching();
    const auto start = detail::now();
    // This runs before the checks below, so it has taken place even when the call returns without
    // a cube.
    pimpl::remove_flags_on_cube_assignment(measurement);
    const auto raw = data::genericdata_from_measurement(measurement, impl_->channel_id);
    auto dark = impl_->load_cube(dark_reference);
    auto white = impl_->load_cube(white_reference);
    auto white_dark = impl_->load_cube(white_dark_reference);
    // The white's dark is left out of this test because it alone has a substitute.
    if (!raw || !dark.first || !white.first)
        return;
    const bool own_white_dark = white_dark.first != nullptr;
    if (!own_white_dark) {
        log_debug("white's dark not set, using measurement's dark");
        white_dark = dark;
    }
    // The measurement must follow the cube chosen above: white_dark_ratio needs the integration
    // time of the dark really in use, even if a white_dark_reference was passed but yielded no
    // cube.
    const data::Measurement* white_dark_measurement = own_white_dark ? white_dark_reference : dark_reference;

    // The offsets are kept in a local because the same values are recorded in the measurement at
    // the end; the module's current offsets may be replaced by another thread meanwhile.
    const auto offsets = impl_->getOffsets(distance, measurement.get());
    const auto result = impl_->calib->cubalize(raw, offsets, delvane_common::ProcessingDataType::UInt16);
    auto* cube = dynamic_cast<data::GenericData<unsigned short>*>(result.cube.get());
    auto* info = dynamic_cast<data::GenericData<unsigned short>*>(result.info.get());
    // The element types are settled here for both branches: with_element would treat an
    // unsupported reference as 16-bit, and the launcher would throw for it.
    if (cube == nullptr || info == nullptr || bits_of(dark.first.get()) == 0 || bits_of(white.first.get()) == 0 ||
        bits_of(white_dark.first.get()) == 0)
        return;
    // References of another calibration or binning would be read outside their buffers.
    for (const auto& [reference, message] :
         {std::pair{&dark, "Dark reference of {1} (info image {2}) does not fit the cube of {3}."},
          std::pair{&white, "White reference of {1} (info image {2}) does not fit the cube of {3}."},
          std::pair{&white_dark, "White's dark reference of {1} (info image {2}) does not fit the cube of {3}."}}) {
        // The first misfit is logged and ends the call. When the white's dark is the substitute,
        // it repeats the dark's test, which has already passed.
        if (!detail::reference_fits(*reference, *cube)) {
            detail::warn_misfit(message, *reference, *cube);
            return;
        }
    }

    const double t_target = measurement->get_integrationTime();
    const double t_white = white_reference->get_integrationTime();
    // Dark and white are scaled to the target's integration time, but the white's dark to the
    // white's, since it is subtracted from the white. With a target of 10, dark 20 and white 5,
    // the ratios are 0.5 and 2; if the dark also stands in for the white's dark, the third is 5 /
    // 20 = 0.25.
    const double dark_ratio = t_target / dark_reference->get_integrationTime();
    const double white_ratio = t_target / t_white;
    const double white_dark_ratio = t_white / white_dark_measurement->get_integrationTime();
    if (!common::cudaUse(false)) {
        reflectance_on_host(*cube, *info, dark, white, white_dark, dark_ratio, white_ratio, white_dark_ratio);
    } else {
        const auto white_dark_info = on_device(white_dark.second);
        const auto white_info = on_device(white.second);
        const auto dark_info = on_device(dark.second);
        // The launcher only queues the kernel and does not wait for it on the host, so the cube
        // and info may still be in the making when this returns.
        cuda::delvane::cudaReflectance(result.cube, result.info, dark.first, dark_info, white.first, white_info,
                                       white_dark.first, white_dark_info, dark_ratio, white_ratio, white_dark_ratio);
        detail::prefetch(fetch_cube, *result.info, *result.cube);
    }
    (void)impl_->calib->calculateExposureMetrics(raw->to_mat_const(), impl_->auto_exp_max, impl_->auto_exp_interval);

    // From here the cube is shared read-only by the preview and the measurement, so every change
    // to its values has to come before this line.
    std::shared_ptr<const data::IGenericData> frozen = result.cube->freeze();
    impl_->extractPreviewFromCube(measurement, frozen, distance, false);
    const cv::Mat info_image = result.info->to_mat_const();
    impl_->assign_cube(measurement, lit::cube_name, data::CaptureMode::Cube_Reflectance, 16, frozen,
                       detail::sizes(*impl_->calib), impl_->calib->get_wavelengths(), info_image);
    // Records the offsets this cube was built with, not whatever the module holds by now.
    detail::store_offsets_used(offsets, measurement);
    impl_->store_as_image(info_image, measurement, lit::cube_info_name, false);

    // The dark is checked against the measurement itself, whichever white's dark was used.
    impl_->ref_consistency(measurement.get(), measurement.get(), dark_reference, "Dark",
                           lit::err_inttime_flag_name_dark, lit::err_temp_flag_name_dark);
    // Without its own dark, the white is paired with the measurement, as the dark was above. With
    // one, the pair is the white's dark and the white, reported under separate flag names.
    if (!own_white_dark)
        impl_->ref_consistency(measurement.get(), measurement.get(), white_reference, "White",
                               lit::err_inttime_flag_name_white, lit::err_temp_flag_name_white);
    else
        impl_->ref_consistency(measurement.get(), white_dark_reference, white_reference, "White vs. Dark's white",
                               lit::err_inttime_flag_name_whitedark, lit::err_temp_flag_name_whitedark);
    // Reached only when a cube was stored, so early returns leave no profile step.
    measurement->addProfileStep("Cubalize_Reflectance", start, detail::now());
}
}  // namespace halvex::mods::delvane
