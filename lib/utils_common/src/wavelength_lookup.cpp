/*
 * Finds the nearest entry in a wavelength list, averages the list's spacing and interpolates
 * samples linearly at target wavelengths. The three functions share no state. An empty list throws
 * in the search, while the interpolation reports unusable arguments by returning false.
 */
#include <halvex/common/wavelength_lookup.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common {
// The flag is true when even the nearest entry is limit or more away. For 800 in {760, 840} with
// limit 40, both distances are 40, so the result is {true, 0}.
std::pair<bool, std::size_t> find_closest_wavelength(unsigned wavelength, const std::vector<unsigned>& list,
                                                     unsigned limit)
{
    if (list.empty())
        throw exception_invalid_argument(translate("The wavelength list is empty."), 1);
    std::size_t best = 0;
    unsigned best_distance = std::numeric_limits<unsigned>::max();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const unsigned distance = wavelength > list[i] ? wavelength - list[i] : list[i] - wavelength;
        if (distance < best_distance) {  // strict: among ties the lowest index stays
            best_distance = distance;
            best = i;
        }
    }
    return {best_distance >= limit, best};
}

long get_average_wavelength_distance(std::vector<unsigned> list)
{
    if (list.size() < 2)
        return 0;  // no spacing to average
    // Inner entries cancel out of the average, so the ends suffice: {760, 800, 850} gives 90 / 2 =
    // 45. Doubles let a descending list give a negative result instead of wrapping.
    const double span = static_cast<double>(list.back()) - static_cast<double>(list.front());
    return std::lround(span / static_cast<double>(list.size() - 1));
}

bool fastinterp(const std::vector<unsigned>& wavelengths, int n, const std::vector<unsigned>& samples,
                std::vector<double>& targets, int count, int scale, double* out)
{
    if (wavelengths.empty() || count < 0 || static_cast<std::size_t>(count) > targets.size() ||
        (count > 0 && out == nullptr))
        return false;
    const double first = wavelengths.front();
    for (int i = 0; i < count; ++i) {
        const double t = std::max(targets[static_cast<std::size_t>(i)], 0.0) - first;
        // The shifted value replaces the caller's target, so passing the same vector again shifts
        // it twice.
        targets[static_cast<std::size_t>(i)] = t;
        const double p = t * scale;
        const double k = std::floor(p) + 1.0;
        // Checked on doubles before the conversion to an index; a NaN target fails the comparisons
        // and yields 0.
        const bool inside = k > 0.0 && k < static_cast<double>(n) - 1.0 &&
                            k + 1.0 < static_cast<double>(samples.size());
        if (inside) {
            const auto index = static_cast<std::size_t>(k);
            // With first 760, scale 2 and target 761.125, p is 2.25 and k is 3, giving 0.75 *
            // samples[3] + 0.25 * samples[4].
            out[i] = samples[index] * (k - p) + samples[index + 1] * (p - k + 1.0);
        } else {
            out[i] = 0.0;
        }
    }
    return true;
}
}  // namespace halvex::common
