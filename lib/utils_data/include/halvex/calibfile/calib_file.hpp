#pragma once
// CalibFile: the stored forms of a calibration, which measurements and session files carry.

#include <optional>
#include <string>

namespace halvex::calibfile {

/// The calibration text, its unique id and the optional delta text that corrects it. A plain value.
struct CalibFile {
    std::string stored_calibration;
    std::string unique_id;
    std::optional<std::string> stored_delta;

    bool operator==(const CalibFile&) const = default;
};

}  // namespace halvex::calibfile
