#include "colormaps.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

namespace halvex::userplugin {
namespace {
// `value` as a display value and back: its whole part (truncated toward zero) modulo 256. A value that is not a
// number or lies outside the 32-bit signed range gives 0, as the processor's own conversion does.
float as_display_value(float value)
{
    if (!(value >= -2147483648.0F && value < 2147483648.0F)) {
        return 0.0F;
    }
    const auto whole = static_cast<std::int32_t>(value);
    return static_cast<float>(static_cast<unsigned char>(static_cast<std::uint32_t>(whole) & 0xFFU));
}

template <typename D, typename V, cuda::computation::ColorMapType K>
std::unique_ptr<IColormap<D, V>> colormap_of_kind(V min, V max, bool discretize)
{
    return std::make_unique<ColormapOf<D, V, K>>(min, max, discretize);
}
}  // namespace

template <typename D, typename V>
IColormap<D, V>::IColormap(V min, V max, bool discretize)
    : min_(min), max_(max), span_(max - min), discrete_threshold_(as_display_value(min + span_)),
      discretize_(discretize)
{
}

template <typename D, typename V>
std::unique_ptr<IColormap<D, V>> make_colormap(const std::string& name, V min, V max, bool discretize)
{
    using builder = std::unique_ptr<IColormap<D, V>> (*)(V, V, bool);
    static constexpr std::pair<std::string_view, builder> maps[] = {
        {"gray_inverted", &colormap_of_kind<D, V, cuda::computation::ColorMapType::gray_inverted>},
        {"hot", &colormap_of_kind<D, V, cuda::computation::ColorMapType::hot>},
        {"jet", &colormap_of_kind<D, V, cuda::computation::ColorMapType::jet>},
        {"ndvi", &colormap_of_kind<D, V, cuda::computation::ColorMapType::ndvi>},
        {"red_yellow", &colormap_of_kind<D, V, cuda::computation::ColorMapType::red_yellow>},
        {"hsv", &colormap_of_kind<D, V, cuda::computation::ColorMapType::hsv>},
    };
    for (const auto& [map_name, build] : maps) {
        if (name == map_name) {
            return build(min, max, discretize);
        }
    }
    // The empty name, "gray" and any name not above.
    return colormap_of_kind<D, V, cuda::computation::ColorMapType::gray>(min, max, discretize);
}

template class IColormap<unsigned char, float>;
template std::unique_ptr<IColormap<unsigned char, float>> make_colormap<unsigned char, float>(const std::string&, float,
                                                                                              float, bool);
}  // namespace halvex::userplugin
