/*
 * Finds a band by linear search. The strict comparison keeps the first of equals: for 505 nm among
 * 500 and 510, both 5 away, index 0 stays.
 */
#include "nearest_band.hpp"

#include <cmath>

namespace halvex::userplugin {
std::uint32_t nearest_band(const std::vector<std::uint32_t>& wavelengths, double wavelength_nm)
{
    double best = 1e8;
    std::uint32_t band = 0;
    for (std::size_t i = 0; i < wavelengths.size(); ++i) {
        const double distance = std::fabs(static_cast<double>(wavelengths[i]) - wavelength_nm);
        if (distance < best) {
            best = distance;
            band = static_cast<std::uint32_t>(i);
        }
    }
    return band;
}
}  // namespace halvex::userplugin
