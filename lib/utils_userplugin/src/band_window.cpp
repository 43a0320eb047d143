/*
 * Finds the bands nearest to the two ends of a wavelength window and derives a distance limit from
 * the list's average spacing.
 */
#include "band_window.hpp"

#include <halvex/common/wavelength_lookup.hpp>

namespace halvex::userplugin {
namespace {
unsigned int as_wavelength(std::int64_t nm)
{
    return static_cast<unsigned int>(static_cast<std::uint64_t>(nm));
}
}  // namespace

std::optional<band_pair> nearest_bands(const std::vector<unsigned int>& wavelengths, std::int64_t from_nm,
                                       std::int64_t to_nm, unsigned int limit)
{
    if (wavelengths.empty()) {
        return std::nullopt;
    }
    const auto [first_far, first] = common::find_closest_wavelength(as_wavelength(from_nm), wavelengths, limit);
    const auto [last_far, last] = common::find_closest_wavelength(as_wavelength(to_nm), wavelengths, limit);
    return band_pair{first, first_far, last, last_far};
}

unsigned int half_spacing_limit(const std::vector<unsigned int>& wavelengths)
{
    // The integer division rounds down: an average spacing of 5 gives 3, and 10 gives 6. Adding 1
    // keeps the limit above zero for dense lists.
    return static_cast<unsigned int>(common::get_average_wavelength_distance(wavelengths)) / 2 + 1;
}
}  // namespace halvex::userplugin
