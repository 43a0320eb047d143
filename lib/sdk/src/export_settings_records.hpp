#pragma once
// The export settings records of the C interface turned into the core's settings objects.
#include <memory>

#include <vurex.h>

#include <halvex/processing/cube_export_settings.hpp>
#include <halvex/processing/general_export_settings.hpp>
#include <halvex/processing/tiff_export_settings.hpp>

namespace halvex::sdk {

/// The general settings of `record`; its texts are read up to their first NUL (256 bytes without one). Throws what
/// the settings' constructor throws (an unparsable channel selection).
std::shared_ptr<const processing::GeneralExportSettings>
get_general_settings(const vurex_export_general_settings_t& record);

/// The cube settings of `record`: a header only with `allow_session_file`, its frame rate only when `fps` >= 0;
/// the limits and the queue time widened with their sign (-1 is no limit).
std::shared_ptr<const processing::CubeExportSettings> cube_settings(const vurex_export_cube_settings_t& record);

/// The TIFF settings of `record`, values unchecked.
std::shared_ptr<const processing::TiffExportSettings> tiff_settings(const vurex_export_tiff_settings_t& record);

}  // namespace halvex::sdk
