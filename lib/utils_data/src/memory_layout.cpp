#include <halvex/data/types/memory_layout.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::data {

bool is_valid_layout(MemoryLayout layout) noexcept
{
    switch (layout) {
    case RowColumnChannel:
    case ColumnRowChannel:
    case ColumnChannelRow:
    case ChannelColumnRow:
    case RowChannelColumn:
    case ChannelRowColumn:
        return true;
    }
    return false;
}

std::uint64_t element_index(MemoryLayout layout, std::uint64_t columns, std::uint64_t rows, std::uint64_t channels,
                            std::uint64_t x, std::uint64_t y, std::uint64_t c)
{
    const std::uint64_t w = columns;
    const std::uint64_t h = rows;
    const std::uint64_t n = channels;
    switch (layout) {
    case RowColumnChannel:
        return (y * w + x) * n + c;
    case ColumnRowChannel:
        return (x * h + y) * n + c;
    case ColumnChannelRow:
        return (x * n + c) * h + y;
    case ChannelColumnRow:
        return (c * w + x) * h + y;
    case RowChannelColumn:
        return (y * n + c) * w + x;
    case ChannelRowColumn:
        return (c * h + y) * w + x;
    }
    throw common::exception_enum_not_handled(translate("Unknown or invalid memory layout!"), 1);
}

}  // namespace halvex::data
