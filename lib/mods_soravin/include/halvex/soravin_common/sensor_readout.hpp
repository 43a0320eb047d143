#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include <opencv2/core/types.hpp>

#include <halvex/common/export.hpp>
#include <halvex/common/relayed.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/soravin_common/assigned_pixel.hpp>
#include <halvex/soravin_common/dispersion_correction.hpp>
#include <halvex/soravin_common/sensor_layout.hpp>
#include <halvex/soravin_common/utility.hpp>

namespace halvex::soravin_common::sensor_readout {
/// Number of channels of every cube the readout makes; longer dispersion tables are cut there.
inline constexpr std::uint32_t cube_channels = 125;

/// Chooses the assigned pixels near a grid position and weights them. Immutable after construction.
struct HALVEX_EXPORT distance_criterion {
    using neighbours = std::vector<std::pair<std::uint64_t, double>>;

    /// Distance between a grid position and a segment's reference point.
    std::function<double(const cv::Point_<double>&, const cv::Point_<double>&)> distance;
    /// Whether a segment at that distance is a neighbour.
    std::function<bool(double)> accept;
    /// Turns (index, distance) pairs, nearest first, into (index, weight) pairs.
    std::function<neighbours(neighbours)> weighting;
    /// Where on its segment the reference point lies (0 start, 1 end).
    double line_fraction = 1.0;

    /// The neighbours of `position` among the segments lying inside `extent` (bounds inclusive), nearest
    /// first, weighted; empty (after an error line) when there is none.
    neighbours calculate_weights(cv::Point_<double> position, const assigned_pixel::asspix_calib& asspix,
                                 utility::data_size extent) const;

    /// Inverse-distance weights of the segments whose end, its x and y exchanged and both moved by `offset`,
    /// lies closer than `max_distance`. A segment at distance 0 alone gets the weight 1.
    static distance_criterion get_legacy_criterion(double max_distance, double offset);
};

/// The sample at (x, y) of a frame of `width` x `height`, bilinear between the nearest columns and rows,
/// indices limited to the frame (value at (a, b): element a + b * width). The fraction weights run from the
/// upper neighbour, so a position beyond the last column reads the last column.
template <typename T>
HALVEX_EXPORT T generic_data_at_antialiased(std::shared_ptr<const data::GenericData<const T>> frame, double x, double y,
                                            std::int32_t width, std::int32_t height);

/// Turns a raw sensor frame into a cube: a spectrum per assigned pixel sampled along its segment, then per cube
/// pixel the weighted sum of its neighbours' spectra. Neighbours and weights are fixed at construction.
/// Immutable after construction; `cubalize` may run on several threads at once.
template <typename T>
class HALVEX_EXPORT sensor_readout {
public:
    struct spec_and_overill {
        std::vector<T> spectrum;
        std::int32_t overillumination = 0;  ///< always 0: the readout detects no over-illumination
    };
    struct cubalize_return {
        std::shared_ptr<data::GenericData<T>> cube;  ///< R x R x 125, channels of a pixel adjacent
        std::shared_ptr<data::GenericData<T>> info;  ///< R x R x 1, all 0
    };

    /// Computes the grid and every grid position's neighbours. Throws exception_corrupted_calibration for a
    /// table of fewer than 125 wavelengths or an assigned-pixel table whose lists differ in length, and
    /// exception_invalid_value for an extent of 1 along either axis (after the rotation).
    sensor_readout(dispersion_correction::dispersion_lookup lookup, assigned_pixel::asspix_calib asspix,
                   const sensor_layout& layout, distance_criterion criterion, utility::data_size sensor_extent,
                   utility::sensor_orientation orientation, double readout_offset);

    /// The cube of a frame, sampled at each wavelength's point of a segment with the offsets across it
    /// averaged. Throws exception_invalid_argument for an empty offset list or an empty frame.
    cubalize_return cubalize(std::shared_ptr<const data::GenericData<const T>> frame,
                             const std::vector<std::int32_t>& offsets) const;
    /// The spectrum along one segment, a value per wavelength of the table. Throws as `cubalize`.
    spec_and_overill spectra(std::shared_ptr<const data::GenericData<const T>> frame,
                             dispersion_correction::spectra_line segment,
                             const std::vector<std::int32_t>& offsets) const;

    /// Cube pixels along each side.
    std::uint32_t resolution() const noexcept { return resolution_; }
    const std::vector<cv::Point_<double>>& grid() const noexcept { return grid_; }
    const std::vector<distance_criterion::neighbours>& weights() const noexcept { return weights_; }
    /// The extent in which segments and samples are judged: the sensor's, exchanged for quarter turns.
    const utility::data_size& size() const noexcept { return size_; }
    const common::clampy<double>& clamp_x() const noexcept { return clamp_x_; }
    const common::clampy<double>& clamp_y() const noexcept { return clamp_y_; }
    double readout_offset() const noexcept { return readout_offset_; }

private:
    void check_inputs(const data::GenericData<const T>* frame, const std::vector<std::int32_t>& offsets) const;
    void read_spectrum(const T* pixels, std::int32_t width, std::int32_t height,
                       const dispersion_correction::spectra_line& segment, const std::vector<std::int32_t>& offsets,
                       T* spectrum) const;

    dispersion_correction::dispersion_lookup lookup_;
    std::vector<cv::Point_<double>> grid_;
    std::vector<distance_criterion::neighbours> weights_;
    assigned_pixel::asspix_calib asspix_;
    distance_criterion criterion_;
    utility::data_size size_;
    utility::sensor_orientation orientation_;
    double readout_offset_;
    common::clampy<double> clamp_x_;
    common::clampy<double> clamp_y_;
    std::uint32_t resolution_;
};

extern template class sensor_readout<unsigned short>;
}  // namespace halvex::soravin_common::sensor_readout
