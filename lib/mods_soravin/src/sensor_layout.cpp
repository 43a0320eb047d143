/*
 * Lays out the square grid of sampling positions from five calibration values and hands it out
 * turned into cube orientation. The values are kept behind a pointer and turned into positions
 * anew on each get_coordinates call, so nothing is cached. The constructor refuses unequal
 * resolutions, which is why resolution() can report the one along x for both axes.
 */
#include <halvex/soravin_common/sensor_layout.hpp>

#include <string>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::soravin_common::sensor_readout {
struct sensor_layout::Impl {
    std::uint32_t resolution_x;
    std::uint32_t resolution_y;
    std::uint32_t shift_x;
    std::uint32_t shift_y;
    double step_size;
};

sensor_layout::sensor_layout(std::uint32_t resolution_x, std::uint32_t resolution_y, std::uint32_t shift_x,
                             std::uint32_t shift_y, double step_size)
    : impl_(std::make_unique<Impl>(Impl{resolution_x, resolution_y, shift_x, shift_y, step_size}))
{
    if (resolution_x != resolution_y) {
        log_error(wformat(translate("Sensor layout is not square ({1} x {2}).")) % resolution_x % resolution_y,
                  "vurex_libs");
        throw common::exception_corrupted_calibration(translate("corrupted calibration"), 1);
    }
}

sensor_layout::sensor_layout(const sensor_layout& other) : impl_(std::make_unique<Impl>(*other.impl_))
{
}

// Copies the values into the existing Impl, so self-assignment is harmless. As copy operations are
// declared and move operations are not, moving a layout copies it too, and impl_ is never left
// null.
sensor_layout& sensor_layout::operator=(const sensor_layout& other)
{
    *impl_ = *other.impl_;
    return *this;
}

// Defined here because unique_ptr needs the complete Impl to delete it.
sensor_layout::~sensor_layout() = default;

std::vector<cv::Point_<double>> sensor_layout::get_coordinates(const utility::sensor_orientation& orientation,
                                                               const utility::data_size& extent) const
{
    const Impl& p = *impl_;
    std::vector<cv::Point_<double>> grid;
    // Widened before multiplying, as the product of two 32-bit resolutions could wrap.
    grid.reserve(static_cast<std::size_t>(p.resolution_x) * p.resolution_y);
    for (std::uint32_t i = 0; i < p.resolution_x; ++i) {
        for (std::uint32_t j = 0; j < p.resolution_y; ++j) {
            // With a shift of 10 and a step of 1.5, index 2 lies at 13.
            const cv::Point_<double> position(p.shift_x + i * p.step_size, p.shift_y + j * p.step_size);
            grid.push_back(utility::orient(position, orientation, extent));
        }
    }
    return grid;
}

std::uint32_t sensor_layout::resolution() const
{
    return impl_->resolution_x;
}

sensor_layout sensor_layout::load_from_node(pugi::xml_node product)
{
    using common::pugixml::evaluate_id;
    const pugi::xpath_node node(product);
    const auto step_size = evaluate_id<double>(node, "SpecStepSize");
    const auto shift_y = evaluate_id<unsigned>(node, "SpecShiftY");
    const auto shift_x = evaluate_id<unsigned>(node, "SpecShiftX");
    const auto resolution_y = evaluate_id<unsigned>(node, "SpecResolutionY");
    const auto resolution_x = evaluate_id<unsigned>(node, "SpecResolutionX");
    return {resolution_x, resolution_y, shift_x, shift_y, step_size};
}
}  // namespace halvex::soravin_common::sensor_readout
