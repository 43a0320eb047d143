#pragma once
// Which element type a cube of the look-up-table processors gets.
#include <cstdint>

namespace halvex::delvane_common {
/// The cube's element type. Other values are refused by the processors.
enum class ProcessingDataType : std::uint8_t {
    AsRaw = 0,   ///< 8-bit when the raw frame is a read-only 8-bit buffer, else 16-bit
    UInt8 = 1,   ///< 8-bit: the 12-bit value shifted right by 4
    UInt16 = 2,  ///< 16-bit, 12-bit scale
    Float = 3,   ///< 32-bit float, 12-bit scale
};
}  // namespace halvex::delvane_common
