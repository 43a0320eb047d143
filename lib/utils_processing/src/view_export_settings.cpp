/*
 * Stores the plug-in string by moving it, without looking at its content.
 */
#include <halvex/processing/view_export_settings.hpp>

#include <utility>

namespace halvex::processing {

ViewExportSettings::ViewExportSettings(std::string plugin_string) : plugin_string_(std::move(plugin_string))
{
}

}  // namespace halvex::processing
