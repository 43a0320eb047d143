#include "lut_tables.hpp"

#include <halvex/data/types/memory_factory.hpp>
#include <halvex/delvane_common/dispersion.hpp>

namespace halvex::delvane_processing::detail {
std::shared_ptr<delvane_common::lut_table> make_table(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels,
                                                      bool zero_fill)
{
    const std::uint64_t dims[3] = {columns, rows, channels};
    auto table = delvane_common::lut_table::create(
        dims, ::halvex::data::MemoryFactory::FactoryArgs{::halvex::data::CudaOptimized, std::nullopt, zero_fill}, false,
        ::halvex::data::RowColumnChannel);
    // A full-size table is hundreds of MB, filled right away: huge pages save most of its page faults.
    if (!zero_fill)
        delvane_common::detail::advise_huge_pages(table->memory()->get_mutable(), table->memory()->get_size());
    return table;
}

strides layout_strides(::halvex::data::MemoryLayout layout, std::uint64_t columns, std::uint64_t rows,
                       std::uint64_t channels)
{
    // The index is linear in each axis, so one step along an axis always moves by the same amount.
    const std::uint64_t origin = ::halvex::data::element_index(layout, columns, rows, channels, 0, 0, 0);
    return {::halvex::data::element_index(layout, columns, rows, channels, 1, 0, 0) - origin,
            ::halvex::data::element_index(layout, columns, rows, channels, 0, 1, 0) - origin,
            ::halvex::data::element_index(layout, columns, rows, channels, 0, 0, 1) - origin};
}
}  // namespace halvex::delvane_processing::detail
