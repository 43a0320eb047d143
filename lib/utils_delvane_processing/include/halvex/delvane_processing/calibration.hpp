#pragma once
// The one object through which a Delvane camera turns raw frames into cubes: it owns the geometric models of the
// spectral sensor, the optional pan-sensor model and the look-up-table manager, and cubalizes by the forward
// algorithm (per-channel projection, then dispersion resampling), by the look-up table, or by both.
#include <cstdint>
#include <memory>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/data/measurement_conversions.hpp>  // ExposureMetrics
#include <halvex/delvane_common/dispersion.hpp>
#include <halvex/delvane_common/homography.hpp>
#include <halvex/delvane_common/lattice_calib.hpp>
#include <halvex/delvane_common/lens_calib.hpp>
#include <halvex/delvane_common/offsets.hpp>
#include <halvex/delvane_common/pan_image.hpp>
#include <halvex/delvane_common/processing_data_type.hpp>
#include <halvex/delvane_processing/lut_manager.hpp>  // cubalize_return_t

namespace halvex::delvane_processing {
/// Cross-correlation parameters of the distance-offset measurement.
struct cross_par {
    double zoom = 1.0;    ///< scale of the edge images about their centre before matching
    double resize = 1.0;  ///< factor the edge images are resized by before matching
};

/// The calibration facade. Read-only after construction apart from the table its manager keeps current, so every
/// operation may be called from several threads at once.
class HALVEX_EXPORT calibration {
public:
    using cubalize_return_t = delvane_processing::cubalize_return_t;
    using wavelength_list = std::shared_ptr<std::vector<unsigned int>>;
    /// The projected channels in ascending channel order and the 16-bit info image of the projected size.
    using forward_result = std::pair<std::vector<delvane_common::projected_channel>, cv::Mat>;

    /// Lens calibration, wavelengths start + i * step for i < count. Builds the table for `factory_offsets`.
    calibration(const delvane_common::lensCalib::data& lens, const delvane_common::homography::data& homography,
                const delvane_common::dispersion::data& dispersion, unsigned int start, unsigned int end,
                unsigned int step, unsigned int count, const delvane_common::offsets& factory_offsets,
                std::unique_ptr<delvane_common::pan_image> pan, bool force_no_offsets);
    /// Lens calibration, wavelength list.
    calibration(const delvane_common::lensCalib::data& lens, const delvane_common::homography::data& homography,
                const delvane_common::dispersion::data& dispersion, wavelength_list wavelengths,
                const delvane_common::offsets& factory_offsets, std::unique_ptr<delvane_common::pan_image> pan,
                bool force_no_offsets);
    /// Lattice calibration (always the look-up table), wavelength grid.
    calibration(const delvane_common::lensCalib::data& lens, const delvane_common::homography::data& homography,
                const delvane_common::dispersion::data& dispersion, const delvane_common::latticeCalib::data& lattice,
                unsigned int start, unsigned int end, unsigned int step, unsigned int count,
                const delvane_common::offsets& factory_offsets, std::unique_ptr<delvane_common::pan_image> pan,
                bool force_no_offsets);
    /// Lattice calibration, wavelength list.
    calibration(const delvane_common::lensCalib::data& lens, const delvane_common::homography::data& homography,
                const delvane_common::dispersion::data& dispersion, const delvane_common::latticeCalib::data& lattice,
                wavelength_list wavelengths, const delvane_common::offsets& factory_offsets,
                std::unique_ptr<delvane_common::pan_image> pan, bool force_no_offsets);
    ~calibration();
    calibration(const calibration&) = delete;
    calibration& operator=(const calibration&) = delete;

    /// The cube of `raw` by the chosen algorithm; with `channel` one channel alone (a physical channel under the
    /// forward algorithm, a cube channel under the table). Throws exception_invalid_argument for channel offsets
    /// shorter than the physical channels or a channel index past the last.
    cubalize_return_t cubalize(std::shared_ptr<const ::halvex::data::IGenericData> raw,
                               const delvane_common::offsets& offsets, delvane_common::ProcessingDataType type,
                               std::optional<std::uint64_t> channel = std::nullopt) const;
    /// The cube through the table, with raw info and sprad factors (both or neither), whatever the algorithm.
    cubalize_return_t cubalizePrepared(std::shared_ptr<const ::halvex::data::IGenericData> raw,
                                       std::shared_ptr<const ::halvex::data::IGenericData> raw_info,
                                       std::shared_ptr<const ::halvex::data::IGenericData> factors,
                                       const delvane_common::offsets& offsets, delvane_common::ProcessingDataType type,
                                       std::optional<std::uint64_t> channel = std::nullopt) const;
    /// A copy of channel `channel` as 16-bit image. Throws exception_invalid_state when the cube is not one channel.
    cv::Mat get_preview(std::shared_ptr<const ::halvex::data::IGenericData> raw, std::uint64_t channel,
                        const delvane_common::offsets& offsets) const;
    /// The forward path up to the projected channels; a frame smaller than the lens model's minimum (2 x 2 binned)
    /// is first enlarged to twice its width and height.
    forward_result process_no_disp(const cv::Mat& raw, const delvane_common::offsets& offsets) const;
    /// The dispersion resampling of projected channels into the cube.
    std::shared_ptr<::halvex::data::IGenericData>
    apply_disp(const std::vector<delvane_common::projected_channel>& channels,
               const delvane_common::offsets& offsets) const;
    /// The pan frame on the common plane. Throws exception_invalid_state without a pan model.
    delvane_common::pan_projection calc_pan(const cv::Mat& raw, const delvane_common::offsets& offsets) const;
    ::halvex::data::ExposureMetrics calculateExposureMetrics(const cv::Mat& raw, std::uint32_t threshold,
                                                             std::uint32_t step) const;

    /// Measures the channel offsets of a textured target against channel `reference`, estimates the distance and,
    /// with a pan model, registers `pan` (then required). Throws exception_invalid_argument for a reference channel
    /// past the last or a missing pan frame, and the first failure of a channel.
    delvane_common::offsets calculateOffsets(const cv::Mat& target, unsigned long reference, cross_par par, double zoom,
                                             std::optional<cv::Mat> pan = std::nullopt) const;
    /// The model offsets of an object at `distance` mm. Throws exception_invalid_argument with a pan model.
    delvane_common::offsets generateOffsets(double distance, unsigned long reference, double zoom) const;

    wavelength_list get_wavelengths() const;
    /// Width, height and wavelength count of the cube.
    std::tuple<std::uint64_t, std::uint64_t, std::uint64_t> get_cube_size() const;
    /// A 16-bit frame of the smallest raw size; contents not set.
    cv::Mat get_dummy_frame() const;
    /// As get_dummy_frame for the pan sensor; none without a pan model.
    std::optional<cv::Mat> get_pan_dummy_frame() const;
    std::uint64_t get_physical_channel_count() const;
    /// Which algorithm construction chose: exactly one is true.
    bool uses_forward() const;
    bool uses_lut() const;
    bool uses_all() const;

private:
    struct pimpl;
    std::unique_ptr<pimpl> impl_;
};

/// Stretches `src` so that its histogram, `clipHistPercent` percent clipped (half at each end), spans the element
/// range; 0 stretches minimum to maximum. Fails with cv::Exception (-215) for a negative percentage.
HALVEX_EXPORT void BrightnessAndContrastAuto(const cv::Mat& src, cv::Mat& dst, float clipHistPercent);
}  // namespace halvex::delvane_processing
