#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/common/range_selection.hpp>
#include <halvex/pansharpening/pan_sharpening_algorithm_factory.hpp>

namespace halvex::processing {

/// The settings every exporter shares. Immutable after construction; copies share one parsed selection.
class HALVEX_EXPORT GeneralExportSettings {
public:
    using Algorithm = pansharpening::PanSharpeningAlgorithmFactory::Algorithm;
    using InterpolationType = pansharpening::PanSharpeningAlgorithmFactory::InterpolationType;

    /// Parses `selection` (wavelengths in nm, bound 10000); a multiplier of 0 is kept as 1 and the pan scale is
    /// clamped into [0, 1]. Interpolation and algorithm are checked only when an algorithm is made. Throws what
    /// range_selection throws for a text it cannot parse.
    GeneralExportSettings(std::filesystem::path export_dir, const std::string& selection,
                          std::uint8_t spectra_multiplier, double pan_scale, InterpolationType interpolation,
                          Algorithm algorithm, bool pre_pan_sharpen_cube, bool add_pan, bool add_fullres_pan,
                          bool permissive, double blend_opacity);

    std::filesystem::path get_export_dir() const { return export_dir_; }
    /// Never null.
    std::shared_ptr<const common::range_selection> get_channel_selection() const { return channel_selection_; }
    /// In [1, 255].
    std::uint8_t get_spectra_multiplier() const { return spectra_multiplier_; }
    /// In [0, 1].
    double get_pan_scale() const { return pan_scale_; }
    InterpolationType get_pan_sharpening_interpolation_type() const { return interpolation_; }
    Algorithm get_pan_sharpening_algorithm() const { return algorithm_; }
    bool get_pre_pan_sharpen_cube() const { return pre_pan_sharpen_cube_; }
    bool get_add_pan() const { return add_pan_; }
    bool get_add_fullres_pan() const { return add_fullres_pan_; }
    bool is_permissive() const { return permissive_; }
    double get_blend_opacity() const { return blend_opacity_; }

private:
    std::filesystem::path export_dir_;
    std::shared_ptr<const common::range_selection> channel_selection_;
    std::uint8_t spectra_multiplier_;
    double pan_scale_;
    InterpolationType interpolation_;
    Algorithm algorithm_;
    bool pre_pan_sharpen_cube_;
    bool add_pan_;
    bool permissive_;
    bool add_fullres_pan_;
    double blend_opacity_;
};

}  // namespace halvex::processing
