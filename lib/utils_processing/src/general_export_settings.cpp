/*
 * Builds the export settings and brings the spectra multiplier and the pan scale into range once,
 * at construction, so that code reading them can rely on a multiplier of at least 1 and a scale
 * from 0 to 1.
 */
#include <halvex/processing/general_export_settings.hpp>

#include <algorithm>
#include <utility>

namespace halvex::processing {

namespace {
// "all" and "full" select every wavelength up to this many nanometres.
constexpr unsigned selection_limit_nm = 10000;
}  // namespace

// A multiplier of 0 becomes 1; a pan scale of 1.7 becomes 1.0 and -0.2 becomes 0.0. The blend
// opacity is stored as given, without a range check.
GeneralExportSettings::GeneralExportSettings(std::filesystem::path export_dir, const std::string& selection,
                                             std::uint8_t spectra_multiplier, double pan_scale,
                                             InterpolationType interpolation, Algorithm algorithm,
                                             bool pre_pan_sharpen_cube, bool add_pan, bool add_fullres_pan,
                                             bool permissive, double blend_opacity)
    : export_dir_(std::move(export_dir)),
      channel_selection_(std::make_shared<const common::range_selection>(selection, selection_limit_nm)),
      spectra_multiplier_(std::max<std::uint8_t>(spectra_multiplier, 1)),
      // Written so that NaN also becomes 0.
      pan_scale_(pan_scale > 1.0 ? 1.0 : (pan_scale >= 0.0 ? pan_scale : 0.0)), interpolation_(interpolation),
      algorithm_(algorithm), pre_pan_sharpen_cube_(pre_pan_sharpen_cube), add_pan_(add_pan), permissive_(permissive),
      add_fullres_pan_(add_fullres_pan), blend_opacity_(blend_opacity)
{
}

}  // namespace halvex::processing
