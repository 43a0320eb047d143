#pragma once
#include <set>

#include <halvex/data/dictionaries.hpp>

namespace halvex::sdk {

/// The 26-bit capability bitmap of the C interface (VUREX_CAPABILITY_... bits); codes without a bit set nothing.
int capability2bitmap(
    const std::set<data::OperatingModeCapabilities::OperatingModeCapabilities>& capabilities) noexcept;

}  // namespace halvex::sdk
