/*
 * Maps a column, row and channel position to a linear element index for six storage orders.
 * element_index validates the layout, then puts extents and position into the same axis order so
 * that one formula serves all six.
 */
#include <halvex/data/types/memory_layout.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::data {

// An enum value cast from an arbitrary integer can match no case and then reaches the final false.
bool is_valid_layout(MemoryLayout layout) noexcept
{
    switch (layout) {
    case RowColumnChannel:
    case ColumnRowChannel:
    case ColumnChannelRow:
    case ChannelColumnRow:
    case RowChannelColumn:
    case ChannelRowColumn: return true;
    }
    return false;
}

LayoutAxes in_layout_order(MemoryLayout layout, std::uint64_t column, std::uint64_t row, std::uint64_t channel) noexcept
{
    switch (layout) {
    case RowColumnChannel: return {row, column, channel};
    case ColumnRowChannel: return {column, row, channel};
    case ColumnChannelRow: return {column, channel, row};
    case ChannelColumnRow: return {channel, column, row};
    case RowChannelColumn: return {row, channel, column};
    case ChannelRowColumn: return {channel, row, column};
    }
    // An unknown layout yields zeros instead of an error, which is why element_index checks the
    // layout first.
    return {0, 0, 0};
}

std::uint64_t element_index(MemoryLayout layout, std::uint64_t columns, std::uint64_t rows, std::uint64_t channels,
                            std::uint64_t x, std::uint64_t y, std::uint64_t c)
{
    if (!is_valid_layout(layout)) {
        throw common::exception_enum_not_handled(translate("Unknown or invalid memory layout!"), 1);
    }
    const LayoutAxes extent = in_layout_order(layout, columns, rows, channels);
    const LayoutAxes position = in_layout_order(layout, x, y, c);
    // For RowColumnChannel with 4 columns, 3 rows and 2 channels, x=1, y=2, c=1 gives (2 * 4 + 1)
    // * 2 + 1 = 19. Coordinates are not checked against the extents.
    return (position.outer * extent.middle + position.middle) * extent.inner + position.inner;
}

}  // namespace halvex::data
