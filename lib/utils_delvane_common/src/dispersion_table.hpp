#pragma once
// The pure parts of the dispersion table: the table rule for one pixel and how the work is split.
#include <cstddef>
#include <cstdint>
#include <vector>

#include <halvex/delvane_common/dispersion.hpp>

namespace halvex::delvane_common::detail {
/// Columns first to last (inclusive) of one table task.
struct column_range {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    bool operator==(const column_range&) const = default;
};

/// The column ranges of a table `width` columns wide for `threads` hardware threads (0 counts as 1): each range
/// starts one past the last and reaches h = ceil(width / threads) columns further, the last one ends at the edge.
std::vector<column_range> column_ranges(std::uint64_t width, unsigned threads);

/// Records [begin, end) of one correction batch.
struct record_batch {
    std::int64_t begin = 0;
    std::int64_t end = 0;
    bool operator==(const record_batch&) const = default;
};

/// The batches of a correction over `records` records: 400 each, the last one shorter; none for no records.
std::vector<record_batch> correction_batches(std::int64_t records);

/// A channel whose centre wavelength at a pixel can feed a voxel there.
struct candidate {
    float wavelength_nm;
    std::int64_t channel;
};

/// The table rule: writes the records of pixel `pixel` for every wavelength into `out` (wavelengths.size() records)
/// from `values`, the centre wavelength of each channel at the pixel. Values below 1 nm (projection leaves 0 where a
/// channel does not reach) are no candidates. `scratch` is reused between pixels to avoid allocations.
void fill_pixel_records(const std::vector<float>& values, const std::vector<unsigned int>& wavelengths,
                        std::uint64_t pixel, dispersion::disp_look_up_t* out, std::vector<candidate>& scratch);
}  // namespace halvex::delvane_common::detail
