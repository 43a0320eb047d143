#pragma once
// Helpers the drivers share for values of their calibration device nodes.
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <halvex/common/relayed.hpp>

namespace halvex::mods {

/// Narrows a number's limits to the node's minimum and maximum, each where given, the minimum first. Throws as
/// `clampy::set_limits` does.
inline void narrow_limits(common::clampy<double>& number, std::optional<double> minimum, std::optional<double> maximum)
{
    if (minimum) {
        number.set_limits(*minimum, number.maximum());
    }
    if (maximum) {
        number.set_limits(number.minimum(), *maximum);
    }
}

/// The pieces of a ";"-separated list as they stand, empty ones between two separators included; an empty text
/// gives none and a trailing separator adds none.
inline std::vector<std::string> split_list(const std::string& text)
{
    std::vector<std::string> pieces;
    std::istringstream stream(text);
    for (std::string piece; std::getline(stream, piece, ';');) {
        pieces.push_back(piece);
    }
    return pieces;
}

}  // namespace halvex::mods
