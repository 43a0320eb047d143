#pragma once
#include <cstddef>
#include <utility>
#include <vector>

#include <halvex/common/export.hpp>

// Lookups in the wavelength lists of spectral cubes (nanometres, one per channel): the closest entry, the average
// spacing and linear interpolation of samples between entries. Every function may run on any thread.
namespace halvex::common {
/// {flag, index}: the index of the entry closest to `wavelength` (the lowest index among ties); the flag is true
/// when that entry is `limit` or more away. Throws exception_invalid_argument for an empty list.
HALVEX_EXPORT std::pair<bool, std::size_t> find_closest_wavelength(unsigned wavelength,
                                                                   const std::vector<unsigned>& list, unsigned limit);
/// (last - first) / (size - 1), rounded half away from zero; 0 for fewer than two entries.
HALVEX_EXPORT long get_average_wavelength_distance(std::vector<unsigned> list);
/// Linear interpolation of `samples` at the first `count` targets; each target is rewritten relative to the first
/// wavelength. Returns false, writing nothing, when `wavelengths` is empty, `count` exceeds the targets or `out`
/// is null; an index past `n` or past the samples gives 0.
HALVEX_EXPORT bool fastinterp(const std::vector<unsigned>& wavelengths, int n, const std::vector<unsigned>& samples,
                              std::vector<double>& targets, int count, int scale, double* out);
}  // namespace halvex::common
