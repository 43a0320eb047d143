/*
 * Translates a textual wavelength selection into channel indices by mapping each requested value
 * to the nearest available wavelength. An empty selection or an empty wavelength list gives no
 * indices.
 */
#include <halvex/pansharpening/parse_selection.hpp>

#include <algorithm>
#include <cmath>

#include <halvex/common/range_selection.hpp>

namespace halvex::pansharpening {

namespace {
// "all" and "full" select every wavelength up to this many nanometres.
constexpr unsigned selection_limit_nm = 10000;
}  // namespace

std::vector<std::uint32_t> parseSelection(const std::string& selection, const std::vector<std::uint32_t>& wavelengths)
{
    std::vector<std::uint32_t> indices;
    if (selection.empty()) {
        return indices;
    }
    const common::range_selection values(selection, selection_limit_nm);
    if (wavelengths.empty()) {
        return indices;
    }
    const std::uint32_t lowest = values.lowest();
    const std::uint32_t highest = values.highest();
    for (std::uint32_t value : values.get_selection()) {
        std::uint32_t nearest = 0;
        // The difference is taken in signed 64 bits: 500 - 510 is -10 here, where unsigned 32-bit
        // arithmetic would wrap.
        double best = std::abs(static_cast<double>(static_cast<std::int64_t>(wavelengths[0]) - value));
        for (std::uint32_t i = 1; i < wavelengths.size(); ++i) {
            // Only a strictly nearer wavelength wins, so a tie keeps the lower index.
            const double distance = std::abs(static_cast<double>(static_cast<std::int64_t>(wavelengths[i]) - value));
            if (distance < best) {
                best = distance;
                nearest = i;
            }
        }
        const std::uint32_t wavelength = wavelengths[nearest];
        // For requested values 500 to 600 and wavelengths 480, 550 and 620, value 500 lands on
        // 480, which is dropped as outside the span. A single requested value of 500 accepts 480,
        // however far away it is.
        if ((wavelength >= lowest && wavelength <= highest) || lowest == highest) {
            indices.push_back(nearest);
        }
    }
    // Neighbouring values often share a nearest wavelength. channel_walk relies on the ascending
    // order, as it stores differences between indices.
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    return indices;
}

}  // namespace halvex::pansharpening
