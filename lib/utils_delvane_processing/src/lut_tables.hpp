#pragma once
// The two ways of building a look-up table, and the helpers they share.
#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core/types.hpp>

#include <halvex/data/types/memory_layout.hpp>
#include <halvex/delvane_common/dispersion.hpp>
#include <halvex/delvane_common/homography.hpp>
#include <halvex/delvane_common/lattice_calib.hpp>
#include <halvex/delvane_common/lens_calib.hpp>
#include <halvex/delvane_common/lut_table.hpp>
#include <halvex/delvane_common/offsets.hpp>

namespace halvex::delvane_processing::detail {
/// A table of {columns, rows, channels} in memory of type 2 (plain host memory where CUDA is not used), layout
/// row-column-channel, zero-filled when asked.
std::shared_ptr<delvane_common::lut_table> make_table(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels,
                                                      bool zero_fill);

/// Element index strides of a buffer: element (x, y, c) lies at x * x + y * y + c * c.
struct strides {
    std::uint64_t x = 0;
    std::uint64_t y = 0;
    std::uint64_t c = 0;
};
/// The strides of a buffer of `columns` x `rows` x `channels` in `layout`. Throws exception_enum_not_handled
/// "Unknown or invalid memory layout!" for a layout outside the six.
strides layout_strides(::halvex::data::MemoryLayout layout, std::uint64_t columns, std::uint64_t rows,
                       std::uint64_t channels);

/// The lens-and-homography table of `offsets`; `sensor` receives the size it was built for.
std::shared_ptr<delvane_common::lut_table> build_lens_table(const delvane_common::lensCalib& lens,
                                                            const delvane_common::homography::data& homography,
                                                            const delvane_common::offsets& offsets,
                                                            const delvane_common::dispersion& dispersion,
                                                            cv::Size& sensor);

/// The lattice table; `sensor` receives the size it was built for.
std::shared_ptr<delvane_common::lut_table>
build_lattice_table(const std::vector<delvane_common::latticeCalib::ChannelData>& channels, cv::Size target,
                    const delvane_common::dispersion& dispersion, cv::Size& sensor);
}  // namespace halvex::delvane_processing::detail
