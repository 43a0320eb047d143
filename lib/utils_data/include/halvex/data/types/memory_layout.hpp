#pragma once
// MemoryLayout: the axis order of a GenericData buffer, and the element index it gives.

#include <cstdint>

#include <halvex/common/export.hpp>

namespace halvex::data {

/// Axis order, outermost first; the last axis varies fastest. Exactly one value is used at a time.
enum MemoryLayout : std::int32_t {
    RowColumnChannel = 1,  ///< channels of a pixel adjacent
    ColumnRowChannel = 2,
    ColumnChannelRow = 4,
    ChannelColumnRow = 8,
    RowChannelColumn = 16,  ///< one line per channel
    ChannelRowColumn = 32,  ///< one plane per channel
};

/// Whether `layout` is one of the six values.
HALVEX_EXPORT bool is_valid_layout(MemoryLayout layout) noexcept;

/// Three values given per axis (column, row, channel), put into the layout's axis order.
struct LayoutAxes {
    std::uint64_t outer;
    std::uint64_t middle;
    std::uint64_t inner;  ///< varies fastest
};

/// The column, row and channel values in the axis order of `layout`; the layout is not checked and an invalid one
/// gives zeros (check it with is_valid_layout first).
HALVEX_EXPORT LayoutAxes in_layout_order(MemoryLayout layout, std::uint64_t column, std::uint64_t row,
                                         std::uint64_t channel) noexcept;

/// Index, in elements, of (column x, row y, channel c) in a buffer of `columns` x `rows` x `channels`.
/// Throws exception_enum_not_handled "Unknown or invalid memory layout!" for a layout outside the six values.
/// The indices are not checked here.
HALVEX_EXPORT std::uint64_t element_index(MemoryLayout layout, std::uint64_t columns, std::uint64_t rows,
                                          std::uint64_t channels, std::uint64_t x, std::uint64_t y, std::uint64_t c);

}  // namespace halvex::data
