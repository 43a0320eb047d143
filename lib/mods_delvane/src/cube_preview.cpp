/*
 * Picks which cube channel a preview shows and turns that channel into an 8-bit image on the host.
 * The index from preview_channel is meant as the channel argument of preview_from_cube_host, which
 * extracts it, chooses one scale and converts in a single pass. Neither function keeps state, and
 * the cube is only read.
 */
#include "cube_preview.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/core.hpp>

#include <halvex/data/types/generic_data.hpp>

namespace halvex::mods::delvane::detail {
int preview_channel(std::uint64_t cube_channels, std::uint64_t physical_channels, std::uint32_t principal_channel)
{
    const double scaled = static_cast<double>(cube_channels) / static_cast<double>(physical_channels) *
                          static_cast<double>(principal_channel);
    // Clamping as a double comes before the cast, because converting an out-of-range double to int
    // is undefined. With 4 cube channels, 16 physical and principal 10, scaled is 2.5, rounded 3,
    // and last is also 3.
    const double limit = static_cast<double>(std::numeric_limits<int>::max());
    const int rounded = static_cast<int>(std::clamp(std::round(scaled), -limit - 1.0, limit));
    const auto last = static_cast<int>(std::min<std::uint64_t>(cube_channels, std::numeric_limits<int>::max())) - 1;
    // The outer max matters for a cube without channels: last is then -1 and the result 0.
    return std::max(std::min(rounded, last), 0);
}

std::shared_ptr<data::IGenericData> preview_from_cube_host(const data::IGenericData& cube, int channel,
                                                           std::optional<float> normalise_factor)
{
    auto preview = data::GenericData<unsigned char>::create(cube.getRows(), cube.getColumns(), 1,
                                                            data::MemoryFactory::FactoryArgs{});
    cv::Mat target = preview->_getMatHeader();
    cv::Mat extracted;
    cv::extractChannel(cube.to_mat_const(), extracted, channel);
    double scale = 1.0;
    if (normalise_factor) {
        const double mean = cv::mean(extracted)[0];
        // A channel of mean 0 has nothing to normalise: all 0 instead of an infinite scale.
        scale = mean == 0.0 ? 0.0 : 255.0 * static_cast<double>(*normalise_factor) / mean;
    } else if (extracted.depth() == CV_16U) {
        // 4080 maps to 255 here; larger values saturate in convertTo.
        scale = 0.0625;
    } else if (extracted.depth() != CV_8U) {
        scale = 0.0255;
    }
    extracted.convertTo(target, CV_8U, scale);
    return preview;
}
}  // namespace halvex::mods::delvane::detail
