#pragma once
// The one size limit of the GPU operations. Kernels index elements and count blocks in 32 bits, so a buffer whose
// count or block count would wrap is refused before any device pointer is taken or any work is queued.
#include <array>
#include <cstdint>
#include <initializer_list>

#include <halvex/data/types/generic_data_interface.hpp>

namespace halvex::cuda::computation::detail {

/// Element counts from here on wrap the block count of a 256-thread grid, (n + 255) / 256, in 32 bits.
inline constexpr std::uint64_t launch_element_limit = (std::uint64_t{1} << 32) - 255;

/// {columns, rows, channels} of `item`.
std::array<std::uint64_t, 3> dimensions_of(const halvex::data::IGenericData& item);

/// The product of `extents` as the kernels' 32-bit count. Throws exception_invalid_argument with `refusal` when an
/// extent is 2^32 or more or the product reaches `limit` (at most launch_element_limit; a lower one for operations
/// that scale the count, such as three outputs per pixel).
std::uint32_t checked_element_count(std::initializer_list<std::uint64_t> extents, const char* refusal,
                                    std::uint64_t limit = launch_element_limit);

/// checked_element_count of the dimensions of `item`.
std::uint32_t checked_element_count(const halvex::data::IGenericData& item, const char* refusal,
                                    std::uint64_t limit = launch_element_limit);

}  // namespace halvex::cuda::computation::detail
