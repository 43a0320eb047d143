#pragma once
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/common/relayed.hpp>
#include <halvex/pansharpening/pan_sharpening_algorithm_factory.hpp>

namespace halvex::processing {

/// What a viewer shows and how it fuses images with the pan. Immutable after construction.
class HALVEX_EXPORT ViewerSettings {
public:
    using Algorithm = pansharpening::PanSharpeningAlgorithmFactory::Algorithm;
    using InterpolationType = pansharpening::PanSharpeningAlgorithmFactory::InterpolationType;

    /// `plugin_string` is the text of one plug-in document (empty: no plug-in). The pan scale is clamped into
    /// [0, 1]; the opacity is kept as given. Interpolation and algorithm are checked only when a view is made.
    ViewerSettings(std::string plugin_string, double pan_scale, InterpolationType interpolation, Algorithm algorithm,
                   bool pre_pan_sharpen_cube, bool complete, double opacity);

    const std::string& get_plugin_string() const { return plugin_string_; }
    /// In [0, 1].
    double get_pan_scale() const { return pan_scale_.value(); }
    InterpolationType get_pan_sharpening_interpolation_type() const { return interpolation_; }
    Algorithm get_pan_sharpening_algorithm() const { return algorithm_; }
    bool get_pre_pan_sharpen_cube() const { return pre_pan_sharpen_cube_; }
    /// Whether outputs whose show flag is off are returned too.
    bool get_complete() const { return complete_; }
    double get_opacity() const { return opacity_; }

private:
    std::string plugin_string_;
    common::clampy<double> pan_scale_;
    InterpolationType interpolation_;
    Algorithm algorithm_;
    bool pre_pan_sharpen_cube_;
    bool complete_;
    double opacity_;
};

}  // namespace halvex::processing
