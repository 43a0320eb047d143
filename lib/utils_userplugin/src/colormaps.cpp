#include "colormaps.hpp"

#include <cstdint>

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
    if (name == "gray_inverted") {
        return std::make_unique<GrayColormapInverted<D, V>>(min, max, discretize);
    }
    if (name == "hot") {
        return std::make_unique<HotColormap<D, V>>(min, max, discretize);
    }
    if (name == "jet") {
        return std::make_unique<JetColormap<D, V>>(min, max, discretize);
    }
    if (name == "ndvi") {
        return std::make_unique<NDVIColormap<D, V>>(min, max, discretize);
    }
    if (name == "red_yellow") {
        return std::make_unique<RedYellowColormap<D, V>>(min, max, discretize);
    }
    if (name == "hsv") {
        return std::make_unique<HSVColormap<D, V>>(min, max, discretize);
    }
    return std::make_unique<GrayColormap<D, V>>(min, max, discretize);
}

template class IColormap<unsigned char, float>;
template std::unique_ptr<IColormap<unsigned char, float>> make_colormap<unsigned char, float>(const std::string&, float,
                                                                                              float, bool);
}  // namespace halvex::userplugin
