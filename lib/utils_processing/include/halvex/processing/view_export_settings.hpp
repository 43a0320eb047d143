#pragma once
#include <string>

#include <halvex/common/export.hpp>

namespace halvex::processing {

/// The format settings of the view exporter: the text of the plug-in document it evaluates. Immutable.
class HALVEX_EXPORT ViewExportSettings {
public:
    explicit ViewExportSettings(std::string plugin_string);
    const std::string& get_plugin_string() const { return plugin_string_; }

private:
    std::string plugin_string_;
};

}  // namespace halvex::processing
