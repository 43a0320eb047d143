#pragma once
// The size limit of the whole-buffer reductions (sum, mean, count): their first pass indexes in 32 bits and steps by
// its grid's width, 256 blocks of 512 threads, so an index must stay that far below 2^32 to never wrap.
#include <cstdint>

namespace halvex::cuda::computation::detail {

/// Counts from here on are refused: at most 2^32 - 131072 elements.
inline constexpr std::uint64_t grid_stride_element_limit = (std::uint64_t{1} << 32) - 131072 + 1;

}  // namespace halvex::cuda::computation::detail
