#pragma once
// Frames and tables for the sensor readout tests, in host memory.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <opencv2/core/mat.hpp>

#include <halvex/data/types/generic_data.hpp>
#include <halvex/soravin_common/dispersion_correction.hpp>

namespace soravin_test {
using Frame = halvex::data::GenericData<const unsigned short>;

/// A `width` x `height` frame whose value at (x, y) is value(x, y).
inline std::shared_ptr<const Frame> make_frame(std::uint32_t width, std::uint32_t height,
                                               const std::function<unsigned short(std::uint32_t, std::uint32_t)>& value)
{
    auto frame = halvex::data::GenericData<unsigned short>::create(height, width, 1,
                                                                   halvex::data::MemoryFactory::FactoryArgs{});
    cv::Mat pixels = frame->_getMatHeader();
    auto* data = reinterpret_cast<unsigned short*>(pixels.data);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            data[x + static_cast<std::size_t>(y) * width] = value(x, y);
        }
    }
    return std::dynamic_pointer_cast<const Frame>(frame->freeze());
}

/// A dispersion table of `count` wavelengths (400 + i nm) with pixel offsets `step` * i.
inline halvex::soravin_common::dispersion_correction::dispersion_lookup linear_table(std::size_t count,
                                                                                     double step = 1.0)
{
    std::vector<double> wavelengths;
    std::vector<double> offsets;
    for (std::size_t i = 0; i < count; ++i) {
        wavelengths.push_back(400.0 + static_cast<double>(i));
        offsets.push_back(step * static_cast<double>(i));
    }
    return {wavelengths, offsets};
}
}  // namespace soravin_test
