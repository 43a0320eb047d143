#pragma once
// The colour maps of the gray display: a scale from `min` to `max`, or two levels split at a threshold.
#include <memory>
#include <string>

#include <halvex/data/types/generic_data.hpp>
#include <halvex/userplugin/keyword_dictionaries.hpp>

namespace halvex::userplugin {
/// The parameters of one colour map; D is the display element type (unsigned char), V the value type (float).
/// Immutable after construction.
template <typename D, typename V>
class IColormap {
public:
    IColormap(V min, V max, bool discretize);
    virtual ~IColormap() = default;
    IColormap(const IColormap&) = delete;
    IColormap& operator=(const IColormap&) = delete;

    /// The colour map of the GPU colour-map operation this map stands for.
    virtual cuda::computation::ColorMapType type() const noexcept = 0;

    /// Colours the one-channel image `in` into the three-channel image `rgb` (R, G, B side by side): with the GPU
    /// operation when plug-ins use the GPU (never in two colours), else, or when it fails (logged with the map's
    /// name), on the CPU. The CPU refuses with exception_xml_error "Invalid output format." an input of other than
    /// one or an output of other than three channels, and "Input / output mismatch." images of different pixel
    /// counts. May run on several threads at once.
    void calc(const std::shared_ptr<data::GenericData<V>>& in, const std::shared_ptr<data::GenericData<D>>& rgb) const;

    V min() const noexcept { return min_; }
    V max() const noexcept { return max_; }
    /// `max` − `min`.
    V span() const noexcept { return span_; }
    /// Where two-level output splits: `min` + `span` as a display value (its whole part modulo 256).
    V discrete_threshold() const noexcept { return discrete_threshold_; }
    bool discretize() const noexcept { return discretize_; }

private:
    V min_;
    V max_;
    V span_;
    V discrete_threshold_;
    bool discretize_;
};

/// The colour map of kind K.
template <typename D, typename V, cuda::computation::ColorMapType K>
class ColormapOf final : public IColormap<D, V> {
public:
    using IColormap<D, V>::IColormap;
    cuda::computation::ColorMapType type() const noexcept override { return K; }
};

template <typename D, typename V>
using GrayColormap = ColormapOf<D, V, cuda::computation::ColorMapType::gray>;
template <typename D, typename V>
using GrayColormapInverted = ColormapOf<D, V, cuda::computation::ColorMapType::gray_inverted>;
template <typename D, typename V>
using HotColormap = ColormapOf<D, V, cuda::computation::ColorMapType::hot>;
template <typename D, typename V>
using RedYellowColormap = ColormapOf<D, V, cuda::computation::ColorMapType::red_yellow>;
template <typename D, typename V>
using JetColormap = ColormapOf<D, V, cuda::computation::ColorMapType::jet>;
template <typename D, typename V>
using HSVColormap = ColormapOf<D, V, cuda::computation::ColorMapType::hsv>;
template <typename D, typename V>
using NDVIColormap = ColormapOf<D, V, cuda::computation::ColorMapType::ndvi>;

/// The colour map named `name` (exact, case-sensitive); the gray map for the empty name and any unknown one.
template <typename D, typename V>
std::unique_ptr<IColormap<D, V>> make_colormap(const std::string& name, V min, V max, bool discretize);

extern template class IColormap<unsigned char, float>;
extern template std::unique_ptr<IColormap<unsigned char, float>>
make_colormap<unsigned char, float>(const std::string&, float, float, bool);
}  // namespace halvex::userplugin
