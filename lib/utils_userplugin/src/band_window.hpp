#pragma once
// The bands nearest to two wavelengths, as the view nodes pick the window of bands they average or compare.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace halvex::userplugin {
/// The band nearest to each end of a window, and whether it lies at the limit or farther from it.
struct band_pair {
    std::size_t first;
    bool first_far;
    std::size_t last;
    bool last_far;
};

/// The nearest bands of `wavelengths` to `from_nm` and `to_nm` (each taken by its low 32 bits as an unsigned
/// wavelength, so -1 means the longest one), the lowest index among equally near bands; far when `limit` nm or more
/// away. Empty for an empty list, where no band is near anything.
std::optional<band_pair> nearest_bands(const std::vector<unsigned int>& wavelengths, std::int64_t from_nm,
                                       std::int64_t to_nm, unsigned int limit);

/// Half the average band spacing (as an unsigned value) plus 1: the tolerance of the grey and classification nodes.
unsigned int half_spacing_limit(const std::vector<unsigned int>& wavelengths);
}  // namespace halvex::userplugin
