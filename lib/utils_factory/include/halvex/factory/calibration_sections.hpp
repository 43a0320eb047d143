#pragma once
// The sections a calibration builds from its document on first request, besides the module and the preprocessor.
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <halvex/data/dictionaries.hpp>
#include <halvex/factory/fwd.hpp>

namespace halvex::factory {
/// One device of a calibration, with the flags of its device element.
struct device_ptr {
    std::shared_ptr<mods::IDevice> device;
    bool required;    // "link" equals "required"
    bool primary;     // "primary"; absent: false
    bool clock_sync;  // "clock_sync"; absent or unreadable: false
    bool sw_resync;   // "sw_resync"; absent or unreadable: true
};

/// One script command: the element's name and its attributes (without "xmlns").
struct command_wrapper {
    std::string name;
    std::map<std::string, std::string> attributes;

    bool operator==(const command_wrapper&) const = default;
};

/// The scripts of a calibration: the start script, each operating mode's script and the mode to start in.
struct scripts_t {
    std::vector<command_wrapper> start_script;
    std::map<data::OperatingMode::OperatingMode, std::vector<command_wrapper>> mode_scripts;
    data::OperatingMode::OperatingMode start_mode;
};

/// The capability codes listed for each operating mode, by the mode element's "name".
using capabilities_t = std::map<std::string, std::set<data::OperatingModeCapabilities::OperatingModeCapabilities>>;
}  // namespace halvex::factory
