/*
 * Turns a map name and a value range into a colour-map object and applies it to images.
 * make_colormap picks the ColormapOf class by name; the base constructor derives the span and the
 * two-level threshold once, and calc only reads them. calc offers the work to the GPU operation,
 * with the CPU formulas as the alternative, and the virtual type() tells both which map to draw.
 */
#include "colormaps.hpp"

#include <cstdint>
#include <string_view>
#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

#include "colormap_formulas.hpp"
#include "gpu_fallback.hpp"

namespace halvex::userplugin {
namespace {
// `value` as a display value and back: its whole part (truncated toward zero) modulo 256. A value that is not a
// number or lies outside the 32-bit signed range gives 0, as the processor's own conversion does.
float as_display_value(float value)
{
    // Written as a negated range test so that NaN, which fails the comparison, also gives 0.
    // Casting a float outside the 32-bit range would be undefined behaviour.
    if (!(value >= -2147483648.0F && value < 2147483648.0F)) {
        return 0.0F;
    }
    // 300.7 becomes 300 and then 44; -1.5 becomes -1, whose low eight bits give 255.
    const auto whole = static_cast<std::int32_t>(value);
    return static_cast<float>(static_cast<unsigned char>(static_cast<std::uint32_t>(whole) & 0xFFU));
}

template <typename D, typename V, cuda::computation::ColorMapType K>
std::unique_ptr<IColormap<D, V>> colormap_of_kind(V min, V max, bool discretize)
{
    return std::make_unique<ColormapOf<D, V, K>>(min, max, discretize);
}
}  // namespace

// The initialisers run in the order the members are declared, so span_ is ready when the threshold
// uses it. With min 10 and max 300 the span is 290 and the threshold is 300 modulo 256, which is
// 44.
template <typename D, typename V>
IColormap<D, V>::IColormap(V min, V max, bool discretize)
    : min_(min), max_(max), span_(max - min), discrete_threshold_(as_display_value(min + span_)),
      discretize_(discretize)
{
}

template <typename D, typename V>
void IColormap<D, V>::calc(const std::shared_ptr<data::GenericData<V>>& in,
                           const std::shared_ptr<data::GenericData<D>>& rgb) const
{
    compute_on_gpu_or_cpu([&] { cuda::computation::apply_colormap(in, rgb, min_, max_, type()); },
                          [&] {
                              if (in->getChannels() != 1 || rgb->getChannels() != 3) {
                                  throw common::exception_xml_error(translate("Invalid output format."), 1);
                              }
                              const std::uint64_t pixels = in->getColumns() * in->getRows();
                              // Only the products are compared: a 4 x 6 input fits a 6 x 4 output,
                              // since colouring goes pixel by pixel.
                              if (pixels != rgb->getColumns() * rgb->getRows()) {
                                  throw common::exception_xml_error(translate("Input / output mismatch."), 1);
                              }
                              // The continuous formulas divide by span_. When min equals max this
                              // gives infinite or NaN quotients, which they turn into defined
                              // colours.
                              colormap_image(type(), static_cast<const V*>(in->memory()->get_const()),
                                             static_cast<D*>(rgb->memory()->get_mutable()), pixels, min_, span_,
                                             discretize_, discrete_threshold_);
                          },
                          [this] {
                              // Searches the name table backwards, from type to name. Both returns
                              // must be std::string, or the lambda's return type could not be
                              // deduced.
                              for (const auto& [name, type] : cuda::computation::c_colormapNames) {
                                  if (type == this->type()) {
                                      return name;
                                  }
                              }
                              return std::string("gray");
                          },
                          fallback_subject::colormap);
}

template <typename D, typename V>
std::unique_ptr<IColormap<D, V>> make_colormap(const std::string& name, V min, V max, bool discretize)
{
    using builder = std::unique_ptr<IColormap<D, V>> (*)(V, V, bool);
    // Plain function pointers let the table be constexpr. A map without a row here falls through
    // to gray.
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

// The template bodies live here and not in the header, so other sources can link only the type
// pair instantiated here.
template class IColormap<unsigned char, float>;
template std::unique_ptr<IColormap<unsigned char, float>> make_colormap<unsigned char, float>(const std::string&, float,
                                                                                              float, bool);
}  // namespace halvex::userplugin
