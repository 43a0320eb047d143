/*
 * Resamples a raw sensor frame into a spectral cube. Construction does the geometry once: it lays
 * out the grid, finds the segments near each grid position and stores their indices and weights.
 * For a frame, cubalize then reads one spectrum per segment into a buffer, and adds up the
 * weighted spectra of each cube pixel's neighbours. The stored indices point into the segment
 * table and so into that buffer, and both must keep the same order. Frame calls only read the
 * members and write to local buffers, which lets them run side by side.
 */
#include <halvex/soravin_common/sensor_readout.hpp>

#include <algorithm>
#include <cmath>
#include <string>

#include <opencv2/core/mat.hpp>

#include <halvex/common/calibration_sizes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::soravin_common::sensor_readout {
namespace {
using Point = cv::Point_<double>;

// The frame index of a coordinate: truncated, then limited to [0, last] (NaN reads 0).
std::int32_t limited_index(double value, std::int32_t last)
{
    // The range is tested before the cast because converting a double that does not fit 32 bits is
    // undefined.
    if (value >= static_cast<double>(last)) {
        return last;
    }
    return value > 0.0 ? static_cast<std::int32_t>(value) : 0;
}

// Weights from the upper neighbour, products in single precision, as the cubes of this line were always made.
template <typename T>
T bilinear(const T* pixels, std::int32_t width, std::int32_t height, double x, double y)
{
    const std::int32_t x0 = limited_index(x, width - 1);
    const std::int32_t x1 = std::min(x0 + 1, width - 1);
    const std::int32_t y0 = limited_index(y, height - 1);
    const std::int32_t y1 = std::min(y0 + 1, height - 1);
    // The weight of the lower column is its distance from x1: x = 2.25 gives columns 2 and 3 with
    // weights 0.75 and 0.25. At or beyond the last column x0 equals x1, so the two weights fall on
    // one column and still add up to 1. A negative x extrapolates: -0.5 weights columns 0 and 1
    // with 1.5 and -0.5.
    const auto fx = static_cast<float>(static_cast<double>(x1) - x);
    const auto fy = static_cast<float>(static_cast<double>(y1) - y);
    const auto at = [&](std::int32_t a, std::int32_t b) {
        return static_cast<float>(pixels[static_cast<std::size_t>(a) + static_cast<std::size_t>(b) * width]);
    };
    double result = 0.0;
    result += static_cast<double>(at(x0, y0) * fx * fy);
    result += static_cast<double>(at(x0, y1) * fx * (1.0F - fy));
    result += static_cast<double>(at(x1, y0) * (1.0F - fx) * fy);
    result += static_cast<double>(at(x1, y1) * (1.0F - fx) * (1.0F - fy));
    // Extrapolation from far outside the frame (or NaN) would overflow the integer conversion.
    if (!(std::abs(result) < 9.0e18)) {
        return T{};
    }
    // Truncates towards zero, 7.9 to 7. The detour through 64 bits keeps a negative result
    // defined: for unsigned short, -3 wraps to 65533.
    return static_cast<T>(static_cast<std::int64_t>(result));
}

// The point of each segment that the criterion measures from.
std::vector<Point> reference_points(const assigned_pixel::asspix_calib& asspix, double line_fraction)
{
    std::vector<Point> points;
    points.reserve(asspix.lines.size());
    for (const auto& segment : asspix.lines) {
        const double dx = segment.end.x - segment.start.x;
        const double dy = segment.end.y - segment.start.y;
        const double length = std::sqrt(dx * dx + dy * dy);
        const double theta = std::atan2(dy, dx);
        // A fraction of 1 gives the end and 0.5 the middle; a zero-length segment gives its start
        // for any fraction.
        points.emplace_back(segment.start.x + std::cos(theta) * line_fraction * length,
                            segment.start.y + std::sin(theta) * line_fraction * length);
    }
    return points;
}

bool inside(const Point& point, double width, double height)
{
    return point.x >= 0.0 && point.x <= width && point.y >= 0.0 && point.y <= height;
}

// Shared by calculate_weights and the constructor. `points` must hold the reference points of
// `asspix.lines` in the same order, since one index serves both, and that index is what the result
// carries.
distance_criterion::neighbours neighbours_of(const distance_criterion& criterion, const Point& position,
                                             const assigned_pixel::asspix_calib& asspix,
                                             const std::vector<Point>& points, utility::data_size extent)
{
    const auto width = static_cast<double>(extent.width);
    const auto height = static_cast<double>(extent.height);
    distance_criterion::neighbours found;
    for (std::size_t i = 0; i < asspix.lines.size(); ++i) {
        const double distance = criterion.distance(position, points[i]);
        // Both ends have to lie inside, even when the reference point is close enough.
        if (criterion.accept(distance) && inside(asspix.lines[i].start, width, height) &&
            inside(asspix.lines[i].end, width, height)) {
            found.emplace_back(i, distance);
        }
    }
    if (found.empty()) {
        // This does not stop construction: the grid position keeps an empty list, and its cube
        // pixel stays 0.
        log_error("Could not find asspix for grid coordinate");
        return found;
    }
    // The weighting relies on nearest first. The stable sort keeps segments at equal distance in
    // table order, so the outcome is reproducible.
    std::stable_sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    return criterion.weighting(std::move(found));
}
}  // namespace

distance_criterion::neighbours distance_criterion::calculate_weights(cv::Point_<double> position,
                                                                     const assigned_pixel::asspix_calib& asspix,
                                                                     utility::data_size extent) const
{
    // Works out the reference points of the whole table on each call; the constructor computes
    // them once for all grid positions instead.
    return neighbours_of(*this, position, asspix, reference_points(asspix, line_fraction), extent);
}

distance_criterion distance_criterion::get_legacy_criterion(double max_distance, double offset)
{
    distance_criterion criterion;
    // The segment's x and y are exchanged: the tables of this line store them the other way round.
    criterion.distance = [offset](const Point& grid, const Point& point) {
        // For the grid position (10, 20), the point (18, 9) and an offset of 1, dx is 10 - 10 = 0
        // and dy is 20 - 19 = 1, so the distance is 1.
        const double dx = grid.x - (point.y + offset);
        const double dy = grid.y - (point.x + offset);
        return std::sqrt(dx * dx + dy * dy);
    };
    // Captured by value, as the criterion outlives this call. The comparison is strict, and a NaN
    // distance is refused.
    criterion.accept = [max_distance](double distance) { return distance < max_distance; };
    criterion.weighting = [](neighbours list) {
        // Nearest first: a segment exactly on the position takes the whole weight (1/0 would give NaN).
        if (!list.empty() && list.front().second == 0.0) {
            // If several segments lie at distance 0, the first in table order takes it all.
            return neighbours{{list.front().first, 1.0}};
        }
        double sum = 0.0;
        for (const auto& [index, distance] : list) {
            sum += 1.0 / distance;
        }
        for (auto& [index, value] : list) {
            // `value` still holds the distance when it is read here. Distances 1 and 3 give a sum
            // of 4/3 and the weights 0.75 and 0.25; the weights add up to 1 apart from rounding.
            value = (1.0 / value) / sum;
        }
        return list;
    };
    criterion.line_fraction = 1.0;
    return criterion;
}

template <typename T>
T generic_data_at_antialiased(std::shared_ptr<const data::GenericData<const T>> frame, double x, double y,
                              std::int32_t width, std::int32_t height)
{
    // The signs are tested first, so that the casts to unsigned see positive numbers, and the
    // product is formed in 64 bits, where it cannot wrap.
    if (!frame || width <= 0 || height <= 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > frame->length()) {
        throw common::exception_invalid_argument(translate("invalid argument exception"), 1);
    }
    const cv::Mat pixels = frame->to_mat_const();
    return bilinear(reinterpret_cast<const T*>(pixels.data), width, height, x, y);
}

template <typename T>
sensor_readout<T>::sensor_readout(dispersion_correction::dispersion_lookup lookup, assigned_pixel::asspix_calib asspix,
                                  const sensor_layout& layout, distance_criterion criterion,
                                  utility::data_size sensor_extent, utility::sensor_orientation orientation,
                                  double readout_offset)
    : lookup_(std::move(lookup)), asspix_(std::move(asspix)), criterion_(std::move(criterion)), size_(sensor_extent),
      orientation_(orientation), readout_offset_(readout_offset), resolution_(layout.resolution())
{
    // read_spectrum writes one value per pixel offset into room for one per wavelength, so the two
    // columns must be equally long. cubalize reads the first 125 values of each spectrum, hence
    // the minimum.
    if (lookup_.size() < cube_channels || lookup_.pixel_offsets().size() != lookup_.size()) {
        log_error(wformat(translate("Dispersion table holds {1} wavelengths, {2} needed.")) % lookup_.size() %
                      cube_channels,
                  "vurex_libs");
        throw common::exception_corrupted_calibration(translate("corrupted calibration"), 1);
    }
    // cubalize takes segment and scale by the same index.
    if (asspix_.lines.size() != asspix_.dispersion_scales.size()) {
        throw common::exception_corrupted_calibration(translate("corrupted calibration"), 1);
    }
    // The grid is turned with the extent as the sensor has it, so this has to come before the
    // exchange below. On a 100 x 50 sensor with rotation 1, position (0, 0) becomes (49, 0), which
    // lies in the exchanged extent of 50 x 100.
    grid_ = layout.get_coordinates(orientation_, sensor_extent);
    if (orientation_.rotation == 1 || orientation_.rotation == 3) {
        std::swap(size_.width, size_.height);
    }
    clamp_x_.set_limits(0.0, static_cast<double>(static_cast<std::uint32_t>(size_.width - 1U)));
    clamp_y_.set_limits(0.0, static_cast<double>(static_cast<std::uint32_t>(size_.height - 1U)));
    clamp_x_ = 0.0;
    clamp_y_ = 0.0;
    const auto points = reference_points(asspix_, criterion_.line_fraction);
    weights_.reserve(grid_.size());
    // A distance that admits every segment keeps every pair of grid position and segment: the lists together
    // may take a quarter of what a calibration's model may hold.
    constexpr std::uint64_t max_neighbours = common::max_calibration_model_bytes / 4 /
                                             sizeof(distance_criterion::neighbours::value_type);
    std::uint64_t neighbours = 0;
    for (const auto& position : grid_) {
        weights_.push_back(neighbours_of(criterion_, position, asspix_, points, size_));
        neighbours += weights_.back().size();
        // Checked after each grid position and not once at the end, so that the count is judged
        // while the lists are still growing.
        common::checked_calibration_size("SpecMaxDist (neighbours)", neighbours, 0, max_neighbours);
    }
}

// Has to run before any pixel is read: read_spectrum divides by the number of offsets, and its
// callers cast the frame's columns and rows to 32-bit integers.
template <typename T>
void sensor_readout<T>::check_inputs(const data::GenericData<const T>* frame,
                                     const std::vector<std::int32_t>& offsets) const
{
    if (offsets.empty()) {
        throw common::exception_invalid_argument(translate("Sensor readout needs at least one offset."), 1);
    }
    if (frame == nullptr || frame->getColumns() == 0 || frame->getRows() == 0 ||
        frame->getColumns() > static_cast<std::uint64_t>(INT32_MAX) ||
        frame->getRows() > static_cast<std::uint64_t>(INT32_MAX)) {
        throw common::exception_invalid_argument(translate("Sensor readout needs a non-empty frame."), 1);
    }
}

// Fills `spectrum` with one value per entry of the dispersion table, so the caller must provide
// lookup_.size() elements. The pixels are read as rows of `width` elements without gaps.
template <typename T>
void sensor_readout<T>::read_spectrum(const T* pixels, std::int32_t width, std::int32_t height,
                                      const dispersion_correction::spectra_line& segment,
                                      const std::vector<std::int32_t>& offsets, T* spectrum) const
{
    const double dx = segment.end_x - segment.start_x;
    const double dy = segment.end_y - segment.start_y;
    const double length = std::sqrt(dx * dx + dy * dy);
    const double theta = std::atan2(dy, dx);
    const double cos_theta = std::cos(theta);
    const double sin_theta = std::sin(theta);
    // A zero-length segment has no direction of its own; it points along +x, its normal along +y.
    const double nx = length > 0.0 ? -(dy / length) : 0.0;
    // The normal is the direction turned by a quarter: a segment from (5, 0) to (5, 10) has the
    // normal (-1, 0), so the offsets -1, 0 and 1 sample x = 6, 5 and 4.
    const double ny = length > 0.0 ? dx / length : 1.0;
    // Only the limits are taken from the shared members; the clamping itself works on locals, so
    // threads do not disturb each other.
    const double low_x = clamp_x_.minimum();
    const double high_x = clamp_x_.maximum();
    const double low_y = clamp_y_.minimum();
    const double high_y = clamp_y_.maximum();
    const auto count = static_cast<double>(offsets.size());
    const auto& pixel_offsets = lookup_.pixel_offsets();
    for (std::size_t i = 0; i < pixel_offsets.size(); ++i) {
        // Distance from the segment's start in pixels: scale 2, table offset 10 and readout offset
        // 0.5 give 20.5. The segment's length does not limit it, so samples may lie past the end.
        const double t = segment.dispersion_scale * pixel_offsets[i] + segment.readout_offset;
        const double px = segment.start_x + cos_theta * t;
        const double py = segment.start_y + sin_theta * t;
        double sum = 0.0;
        for (const std::int32_t offset : offsets) {
            const Point sample = utility::orient({nx * offset + px, offset * ny + py}, orientation_, size_);
            // The lower limit of 0 keeps bilinear from extrapolating to the left of or above the
            // frame.
            const double x = std::clamp(sample.x, low_x, high_x);
            const double y = std::clamp(sample.y, low_y, high_y);
            sum += static_cast<double>(bilinear(pixels, width, height, x, y));
        }
        // Each sample was already cut to a whole number, and the mean is cut again: 7.9 and 8.9
        // count as 7 and 8, their mean 7.5 becomes 7.
        spectrum[i] = static_cast<T>(static_cast<std::int64_t>(sum / count));
    }
}

template <typename T>
typename sensor_readout<T>::spec_and_overill
sensor_readout<T>::spectra(std::shared_ptr<const data::GenericData<const T>> frame,
                           dispersion_correction::spectra_line segment, const std::vector<std::int32_t>& offsets) const
{
    check_inputs(frame.get(), offsets);
    const cv::Mat pixels = frame->to_mat_const();
    spec_and_overill result;
    // Sized by the table and not cut to cube_channels, unlike a cube pixel.
    result.spectrum.resize(lookup_.size());
    read_spectrum(reinterpret_cast<const T*>(pixels.data), static_cast<std::int32_t>(frame->getColumns()),
                  static_cast<std::int32_t>(frame->getRows()), segment, offsets, result.spectrum.data());
    return result;
}

template <typename T>
typename sensor_readout<T>::cubalize_return
sensor_readout<T>::cubalize(std::shared_ptr<const data::GenericData<const T>> frame,
                            const std::vector<std::int32_t>& offsets) const
{
    check_inputs(frame.get(), offsets);
    const cv::Mat frame_pixels = frame->to_mat_const();
    const auto* pixels = reinterpret_cast<const T*>(frame_pixels.data);
    const auto width = static_cast<std::int32_t>(frame->getColumns());
    const auto height = static_cast<std::int32_t>(frame->getRows());

    const std::size_t length = lookup_.size();
    // One spectrum of `length` values per segment, end to end. Each segment is sampled once,
    // however many cube pixels share it.
    std::vector<T> spectra(asspix_.lines.size() * length);
    for (std::size_t i = 0; i < asspix_.lines.size(); ++i) {
        const auto& segment = asspix_.lines[i];
        read_spectrum(pixels, width, height,
                      {segment.start.x, segment.start.y, segment.end.x, segment.end.y, asspix_.dispersion_scales[i],
                       readout_offset_},
                      offsets, spectra.data() + i * length);
    }

    cubalize_return result;
    data::MemoryFactory::FactoryArgs args;
    // The loop below adds to what is there, and pixels without neighbours, like the whole info
    // plane, are not written at all, so the memory must start at 0.
    args.zeroInit = true;
    result.cube = data::GenericData<T>::create(resolution_, resolution_, cube_channels, args);
    result.info = data::GenericData<T>::create(resolution_, resolution_, 1, args);
    cv::Mat cube_header = result.cube->_getMatHeader();
    T* cube = reinterpret_cast<T*>(cube_header.data);
    for (std::size_t k = 0; k < weights_.size(); ++k) {
        // weights_ follows the grid, which runs along y first: at resolution 100 the position i =
        // 2, j = 3 has k = 203, and its channels start at element 25375.
        T* sums = cube + k * cube_channels;
        for (const auto& [index, weight] : weights_[k]) {
            // Steps by the table length, not by 125, because longer tables leave unused values at
            // the end of each spectrum.
            const T* spectrum = spectra.data() + index * length;
            // Each product is truncated before the 16-bit wrap-around sum, so the order of neighbours is free.
            for (std::uint32_t c = 0; c < cube_channels; ++c) {
                // Values 101 and 50 with weights 0.75 and 0.25 add 75 and 12, giving 87, where the
                // exact sum would be 88.25.
                sums[c] = static_cast<T>(
                    sums[c] + static_cast<T>(static_cast<std::int64_t>(static_cast<double>(spectrum[c]) * weight)));
            }
        }
    }
    return result;
}

// The member definitions are in this source file and the header declares this instantiation
// extern, so another pixel type needs its own line here.
template class sensor_readout<unsigned short>;
template HALVEX_EXPORT unsigned short
generic_data_at_antialiased<unsigned short>(std::shared_ptr<const data::GenericData<const unsigned short>>, double,
                                            double, std::int32_t, std::int32_t);
}  // namespace halvex::soravin_common::sensor_readout
