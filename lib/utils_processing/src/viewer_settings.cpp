/*
 * Builds the viewer settings from plain values, keeping the pan scale in a member with limits of
 * 0.0 to 1.0.
 */
#include <halvex/processing/viewer_settings.hpp>

#include <utility>

namespace halvex::processing {

ViewerSettings::ViewerSettings(std::string plugin_string, double pan_scale, InterpolationType interpolation,
                               Algorithm algorithm, bool pre_pan_sharpen_cube, bool complete, double opacity)
    : plugin_string_(std::move(plugin_string)), interpolation_(interpolation), algorithm_(algorithm),
      pre_pan_sharpen_cube_(pre_pan_sharpen_cube), complete_(complete), opacity_(opacity)
{
    // The limits come first so that they already apply to the assignment below.
    pan_scale_.set_limits(0.0, 1.0);
    pan_scale_ = pan_scale;
}

}  // namespace halvex::processing
