#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/types.hpp>
#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/soravin_common/utility.hpp>

namespace halvex::soravin_common::sensor_readout {
/// The square grid of sampling positions of a cube on the sensor: `resolution` positions along x and y from
/// (`shift_x`, `shift_y`), `step_size` pixels apart. Immutable after construction.
class HALVEX_EXPORT sensor_layout {
public:
    /// Throws exception_corrupted_calibration when the two resolutions differ: cubes are square.
    sensor_layout(std::uint32_t resolution_x, std::uint32_t resolution_y, std::uint32_t shift_x, std::uint32_t shift_y,
                  double step_size);
    sensor_layout(const sensor_layout& other);
    sensor_layout& operator=(const sensor_layout& other);
    ~sensor_layout();

    /// All positions, along y first (index i * resolution + j for the i-th x and j-th y), each passed through
    /// the orientation transform in `extent`.
    std::vector<cv::Point_<double>> get_coordinates(const utility::sensor_orientation& orientation,
                                                    const utility::data_size& extent) const;
    /// Positions along each axis.
    std::uint32_t resolution() const;

    /// Reads "SpecStepSize", "SpecShiftY", "SpecShiftX", "SpecResolutionY", "SpecResolutionX"; throws
    /// exception_xml_error for a missing or unreadable one.
    static sensor_layout load_from_node(pugi::xml_node product);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace halvex::soravin_common::sensor_readout
