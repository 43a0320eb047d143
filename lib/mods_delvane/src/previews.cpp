// Previews, projected pan images and exposure metrics of a Delvane1.
#include <opencv2/core.hpp>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data.hpp>

#include "cube_preview.hpp"
#include "cube_preview_gpu.hpp"
#include "cube_steps.hpp"
#include "delvane1_pimpl.hpp"

namespace halvex::mods::delvane {
namespace {
namespace lit = data::literals;
}  // namespace

// Picks one of two sources for the stored 8-bit preview: the projected panchromatic image if the
// measurement holds one, else the frame under `channel_id`. Missing input ends the method quietly,
// without a preview and without an exception.
void Delvane1::pimpl::calcPreview(std::shared_ptr<data::Measurement>& measurement,
                                  const data::Measurement* distance) const
{
    const auto start = detail::now();
    // Both pan items must be present to skip the work; with only one of them the preview is still
    // calculated.
    if (measurement->has_tag(lit::pan_name) && measurement->has_tag(lit::pan_name16))
        return;
    // A configured pan channel that is absent from this measurement falls through to the frame
    // below, unlike in extractPreviewFromCube, which then stores nothing.
    if (pan_channel_id) {
        if (const auto pan = data::mat_from_measurement(measurement, *pan_channel_id)) {
            const auto projected = calib->calc_pan(*pan, getOffsets(distance, measurement.get()));
            store_as_image(projected.saturation, measurement, lit::pan_info_name, false);
            if (projected.image.type() == CV_16UC1) {
                cv::Mat image;
                // convertTo rounds and saturates, so a 16-bit value of 400 becomes 100 and
                // everything from 1020 up becomes 255.
                projected.image.convertTo(image, CV_8U, 0.25);
                store_as_image(image, measurement, lit::preview_name, false);
            } else if (projected.image.type() == CV_8UC1) {
                store_as_image(projected.image, measurement, lit::preview_name, false);
            } else {
                // The saturation image is already stored by now, so an unsupported type costs only
                // the preview.
                log_warning(translate("Panchromatic image format not supported."), "vurex_libs");
            }
            return;
        }
    }
    if (!measurement->has_tag(channel_id))
        return;
    const auto frame = data::genericdata_from_measurement(measurement, channel_id);
    if (!frame)
        return;
    const cv::Mat image = calib->get_preview(frame, principal_channel, getOffsets(distance, measurement.get()));
    cv::Mat preview;
    // A factor of 1/16 brings the 12-bit range to 8 bits: 1600 becomes 100, and 4095 gives 255.9,
    // which saturates at 255. Other types keep their values.
    image.convertTo(preview, CV_8U, image.type() == CV_16UC1 ? 0.0625 : 1.0);
    store_as_image(preview, measurement, lit::preview_name, false);
    measurement->addProfileStep("CalculatePreview", start, detail::now());
}

// With a pan channel configured the cube is never read: the projection goes under `pan_name`, not
// `preview_name`, and the method returns even if the measurement has no pan image.
void Delvane1::pimpl::extractPreviewFromCube(std::shared_ptr<data::Measurement>& measurement,
                                             std::shared_ptr<const data::IGenericData>& cube,
                                             const data::Measurement* distance, bool normalise) const
{
    if (pan_channel_id) {
        if (const auto pan = data::mat_from_measurement(measurement, *pan_channel_id)) {
            const auto projected = calib->calc_pan(*pan, getOffsets(distance, measurement.get()));
            store_as_image(projected.saturation, measurement, lit::pan_info_name, false);
            store_as_image(projected.image, measurement, lit::pan_name, false);
        }
        return;
    }
    const int channel = detail::preview_channel(cube->getChannels(), calib->get_physical_channel_count(),
                                                principal_channel);
    // Removed before the new preview is built, so an exception further down leaves the measurement
    // without one.
    measurement->del_Data(lit::preview_name);
    // Stays empty unless normalisation is asked for; the GPU and the host route both receive it in
    // that form.
    std::optional<float> factor;
    if (normalise)
        factor = common::settings_file::instance("").get(
            common::literals_settings_file::normalization_adjustment_factor);
    const auto memory = cube->getMemoryType();
    // The GPU route needs both a usable device and a cube in one of these two memory types;
    // anything else is handled on the host.
    const bool on_device = memory == data::CudaManaged || memory == data::CudaOptimized;
    const auto preview = common::cudaUse(false) && on_device ? detail::preview_from_cube_gpu(cube, channel, factor)
                                                             : detail::preview_from_cube_host(*cube, channel, factor);
    measurement->addDataElement(lit::preview_name, {preview->freeze()});
}

// The first result is relative to the target, so a mean at half of `auto_exp_target` gives 0.5 and
// 1.0 is on target. Without an image it is -1.0, which callers must tell apart from a measured
// ratio.
data::AutoExposureMetrics Delvane1::pimpl::calcExposureMetrics(std::shared_ptr<data::Measurement>& measurement) const
{
    const auto frame = data::mat_from_measurement(measurement, channel_id);
    if (!frame) {
        log_error(translate("Calculate exposure metrics failed, no image found."), "vurex_libs");
        return {-1.0, 0.0};
    }
    const auto metrics = calib->calculateExposureMetrics(*frame, auto_exp_max, auto_exp_interval);
    return {metrics.mean / auto_exp_target, metrics.above_fraction};
}
}  // namespace halvex::mods::delvane
