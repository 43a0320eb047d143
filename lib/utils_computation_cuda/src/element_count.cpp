/*
 * Turns buffer dimensions into the 32-bit element count that kernels take, multiplying in 64 bits
 * and throwing before a value could wrap.
 */
#include "element_count.hpp"

#include <algorithm>
#include <string>

#include <halvex/common/exceptions.hpp>

namespace halvex::cuda::computation::detail {

std::array<std::uint64_t, 3> dimensions_of(const halvex::data::IGenericData& item)
{
    return {item.getColumns(), item.getRows(), item.getChannels()};
}

std::uint32_t checked_element_count(std::initializer_list<std::uint64_t> extents, const char* refusal,
                                    std::uint64_t limit)
{
    // A caller can only tighten the bound; a larger `limit` is cut back to the launch limit.
    limit = std::min(limit, launch_element_limit);
    constexpr std::uint64_t extent_limit = std::uint64_t{1} << 32;
    const auto refuse = [refusal] { throw common::exception_invalid_argument(std::string(refusal), 1); };
    if (std::any_of(extents.begin(), extents.end(), [](std::uint64_t e) { return e >= extent_limit; })) {
        refuse();
    }
    // Comes before the product, so {65536, 65536, 0} gives 0 instead of being refused at its
    // second factor. An extent of 2^32 or more beside a zero has already been refused.
    if (std::find(extents.begin(), extents.end(), std::uint64_t{0}) != extents.end()) {
        return 0;
    }
    // Every extent is below 2^32 and every partial product below the limit, so no product overflows 64 bits.
    std::uint64_t count = 1;
    for (const std::uint64_t extent : extents) {
        count *= extent;
        if (count >= limit) {
            refuse();
        }
    }
    return static_cast<std::uint32_t>(count);
}

std::uint32_t checked_element_count(const halvex::data::IGenericData& item, const char* refusal, std::uint64_t limit)
{
    const auto [columns, rows, channels] = dimensions_of(item);
    return checked_element_count({columns, rows, channels}, refusal, limit);
}

}  // namespace halvex::cuda::computation::detail
