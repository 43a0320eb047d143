#pragma once
#include <cstdint>
#include <vector>

namespace halvex::userplugin {
/// The index of the wavelength strictly nearest to `wavelength_nm` (of equally near ones the first); 0 when none
/// lies nearer than 1e8 nm or the list is empty.
std::uint32_t nearest_band(const std::vector<std::uint32_t>& wavelengths, double wavelength_nm);
}  // namespace halvex::userplugin
