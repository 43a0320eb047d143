#pragma once
// What every look-up-table processor does before it computes: choose and allocate the cube, start the info layer,
// and refuse inputs that do not fit, each with the message callers compare.
#include <cstdint>
#include <memory>
#include <optional>

#include <halvex/data/fwd.hpp>
#include <halvex/data/types/memory_factory.hpp>
#include <halvex/delvane_common/offsets.hpp>
#include <halvex/delvane_common/processing_data_type.hpp>

namespace halvex::delvane_processing::detail {
/// Element types of cubes and raw frames.
enum class Element : std::uint8_t {
    u8,
    u16,
    f32
};

/// Refusals before anything is allocated, in this order: a type outside the four ("invalid cube pixelformat
/// (processPrepared)"), a missing raw frame or table, a selected channel past the table's, raw info of other dims
/// than the frame, an info image of the offsets not of the table's columns and rows. Returns the cube's element type.
Element check_before_allocation(const ::halvex::data::IGenericData* raw, const ::halvex::data::IGenericData* raw_info,
                                const ::halvex::data::IGenericData* lut, const delvane_common::offsets& offsets,
                                delvane_common::ProcessingDataType type, std::optional<unsigned long> channel);

/// A new cube of `element` with the table's columns and rows and its channels (one with a selected channel), in the
/// memory `args` asks for, layout row-column-channel.
std::shared_ptr<::halvex::data::IGenericData> make_cube(Element element, const ::halvex::data::IGenericData& lut,
                                                        bool one_channel,
                                                        ::halvex::data::MemoryFactory::FactoryArgs args);

/// The info layer the flags are ORed into: a copy of the offsets' info image, or zeros of the table's rows and
/// columns; 16-bit, layout row-column-channel. An image whose bytes are not those of 16-bit words is refused by the
/// buffer (exception_corrupted_data).
std::shared_ptr<::halvex::data::IGenericData> make_info_layer(const delvane_common::offsets& offsets,
                                                              const ::halvex::data::IGenericData& lut,
                                                              ::halvex::data::MemoryFactory::FactoryArgs args);

/// The inputs of an application after its checks; the read-only buffers are their frozen views.
struct ApplyInputs {
    std::shared_ptr<::halvex::data::IGenericData> cube;
    Element cube_element = Element::u16;
    std::shared_ptr<::halvex::data::IGenericData> info;
    std::shared_ptr<const ::halvex::data::IGenericData> raw;
    Element raw_element = Element::u16;
    std::shared_ptr<const ::halvex::data::IGenericData> lut;
    std::shared_ptr<const ::halvex::data::IGenericData> raw_info;  ///< null when not given
    std::shared_ptr<const ::halvex::data::IGenericData> factors;   ///< null when not given
};

/// The checks of an application, in the order callers rely on (each exception_invalid_argument with a message
/// ending "(cudaCubalizePrepared)"): element types of cube, info layer, raw frame, table, raw info and factors; raw
/// info and factors together; one factor per table channel; then the shapes: selected channel, cube, info layer,
/// raw frame, raw info. Nothing is written.
ApplyInputs check_apply_inputs(std::shared_ptr<::halvex::data::IGenericData> cube,
                               std::shared_ptr<::halvex::data::IGenericData> info,
                               std::shared_ptr<const ::halvex::data::IGenericData> raw,
                               std::shared_ptr<const ::halvex::data::IGenericData> lut,
                               std::shared_ptr<const ::halvex::data::IGenericData> raw_info,
                               std::shared_ptr<const ::halvex::data::IGenericData> factors,
                               std::optional<unsigned long> channel);
}  // namespace halvex::delvane_processing::detail
