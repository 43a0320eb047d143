#pragma once
// Private helpers shared by the data items and the measurement file: item construction, element-type codes of
// typed buffers, and the cube record.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <flatbuffers/flatbuffers.h>

#include <halvex/data/fb/measurement_file_generated.h>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/foreign_delete.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

namespace halvex::data::detail {

/// A new item in a shared pointer whose deleter is ForeignDelete::static_release.
template <typename T, typename... Args>
std::shared_ptr<T> make_item(Args&&... args)
{
    return std::shared_ptr<T>(new T(std::forward<Args>(args)...), &ForeignDelete::static_release);
}

/// The element type of a typed buffer as a file code (0 when the type is none of the stored ones). The blob's
/// kind code cannot tell 32-bit signed from unsigned or char from other bytes; this code can.
enum class ElementType : std::uint8_t {
    unknown = 0,
    u8 = 1,
    s8 = 2,
    character = 3,
    u16 = 4,
    s16 = 5,
    u32 = 6,
    s32 = 7,
    f32 = 8,
    f64 = 9,
    s64 = 10,
    u64 = 11,
};
ElementType element_type_of(const IGenericData& item) noexcept;

/// Wraps an item table into a DataVectorElement of `kind`.
flatbuffers::Offset<fb::DataVectorElement> wrap_element(flatbuffers::FlatBufferBuilder& builder, fb::Data kind,
                                                        flatbuffers::Offset<void> value);

/// The cube record; its data goes through the data item's own write_type (side file when `fragmented`).
flatbuffers::Offset<fb::Cube> write_cube(flatbuffers::FlatBufferBuilder& builder, const Cube& cube,
                                         std::uint16_t bit_depth, bool fragmented, const std::string& name,
                                         const std::string& folder);

/// Nanoseconds since the epoch of a time point and back.
template <typename TimePoint>
std::int64_t to_ns(TimePoint time) noexcept
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}
template <typename TimePoint>
TimePoint from_ns(std::int64_t ns) noexcept
{
    return TimePoint(std::chrono::nanoseconds(ns));
}

}  // namespace halvex::data::detail
