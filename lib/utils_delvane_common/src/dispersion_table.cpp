#include "dispersion_table.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace halvex::delvane_common::detail {
namespace {
constexpr std::int64_t batch_size = 400;
}  // namespace

std::vector<column_range> column_ranges(std::uint64_t width, unsigned threads)
{
    const double t = static_cast<double>(std::max(1U, threads));
    const auto h = static_cast<std::uint64_t>(std::ceil(static_cast<double>(width) / t));
    std::vector<column_range> ranges;
    for (std::uint64_t s = 0; s < width;) {
        const std::uint64_t e = s + h < width ? s + h : width - 1;
        ranges.push_back({s, e});
        s = e + 1;
    }
    return ranges;
}

std::vector<record_batch> correction_batches(std::int64_t records)
{
    std::vector<record_batch> batches;
    for (std::int64_t begin = 0; begin < records; begin += batch_size)
        batches.push_back({begin, std::min(begin + batch_size, records)});
    return batches;
}

void fill_pixel_records(const std::vector<float>& values, const std::vector<unsigned int>& wavelengths,
                        std::uint64_t pixel, dispersion::disp_look_up_t* out, std::vector<candidate>& scratch)
{
    // Ascending by wavelength; a channel goes after those of equal value, so equal values keep the channel order.
    scratch.clear();
    for (std::size_t j = 0; j < values.size(); ++j) {
        const float v = values[j];
        if (!(v >= 1.0F))
            continue;
        const auto at = std::upper_bound(scratch.begin(), scratch.end(), v,
                                         [](float value, const candidate& c) { return value < c.wavelength_nm; });
        scratch.insert(at, candidate{v, static_cast<std::int64_t>(j)});
    }
    // upper: the smallest value above lambda (lowest channel among equals); lower: the one before it, the largest
    // value not above lambda (highest channel among equals). Wavelengths usually ascend: then upper only moves on
    // from where it was for the wavelength before.
    auto upper = scratch.begin();
    float previous = 0.0F;
    for (std::size_t k = 0; k < wavelengths.size(); ++k) {
        const float lambda = static_cast<float>(wavelengths[k]);
        if (lambda < previous)
            upper = scratch.begin();
        previous = lambda;
        while (upper != scratch.end() && !(lambda < upper->wavelength_nm))
            ++upper;
        const bool has_upper = upper != scratch.end();
        const bool has_lower = upper != scratch.begin();
        dispersion::disp_look_up_t& record = out[k];
        record.pixel = pixel;
        if (has_lower && has_upper) {
            const candidate& lower = *(upper - 1);
            const float t = (lambda - lower.wavelength_nm) / (upper->wavelength_nm - lower.wavelength_nm);
            record.channel_a = lower.channel;
            record.channel_b = upper->channel;
            record.weight_b = t;
            record.weight_a = 1.0 - static_cast<double>(t);
        } else if (has_lower) {
            record.channel_a = record.channel_b = (upper - 1)->channel;
            record.weight_a = 1.0;
            record.weight_b = 0.0;
        } else if (has_upper) {
            record.channel_a = record.channel_b = upper->channel;
            record.weight_a = 0.0;
            record.weight_b = 1.0;
        } else {
            // No channel sees this wavelength here: lambda / 0, which the consumers turn into NaN or 0.
            record.channel_a = record.channel_b = 0;
            record.weight_b = lambda > 0.0F ? std::numeric_limits<double>::infinity()
                                            : std::numeric_limits<double>::quiet_NaN();
            record.weight_a = 1.0 - record.weight_b;
        }
    }
}
}  // namespace halvex::delvane_common::detail
