// The measurement-file records of GenericData: inline blobs, side-file names and the element wrapper.
#include <halvex/data/types/generic_data.hpp>

#include <limits>
#include <string>

#include <halvex/common/exceptions.hpp>

namespace halvex::data::detail {

// Copies the payload and its description into the builder and returns the offset of a union record
// tagged as a blob. The parts are written innermost first, because FlatBuffers needs a child's
// offset before its parent can be created.
flatbuffers::Offset<fb::GenericData_type> write_blob(flatbuffers::FlatBufferBuilder& builder, const void* data,
                                                     std::uint64_t total_bytes, std::uint64_t element_size,
                                                     std::uint64_t columns, std::uint64_t rows, std::uint64_t channels,
                                                     std::uint8_t kind_code, bool force_no_fragment)
{
    // A FlatBuffer addresses at most 2 GiB, and dims are 32-bit: larger items must go to side files.
    constexpr std::uint64_t u32_max = std::numeric_limits<std::uint32_t>::max();
    // All limits are tested before anything is added to the builder, so a refused item leaves it
    // as it was. The dims may equal the 32-bit maximum, and an element may be up to 255 bytes wide
    // because its size is stored in one byte.
    if (total_bytes >= FLATBUFFERS_MAX_BUFFER_SIZE || columns > u32_max || rows > u32_max || channels > u32_max ||
        element_size > std::numeric_limits<std::uint8_t>::max()) {
        throw common::exception_invalid_argument(
            "a buffer of " + std::to_string(total_bytes) + " bytes cannot be stored inline in a measurement file", 1);
    }
    // CreateVector copies the bytes, so the caller's memory has to stay valid only for the
    // duration of this call.
    const auto bytes = builder.CreateVector(static_cast<const std::uint8_t*>(data), total_bytes);
    // The stored order is columns, rows, channels: 640 columns by 480 rows with 3 channels gives
    // {640, 480, 3}. The casts lose nothing after the range check above.
    const std::uint32_t dims[3] = {static_cast<std::uint32_t>(columns), static_cast<std::uint32_t>(rows),
                                   static_cast<std::uint32_t>(channels)};
    const auto dims_vector = builder.CreateVector(dims, 3);
    const auto blob = fb::CreateGenericData_blob(builder, static_cast<std::uint8_t>(element_size), dims_vector, bytes,
                                                 kind_code, force_no_fragment);
    return fb::CreateGenericData_type(builder, fb::GenericData_GenericData_blob, blob.Union());
}

// Records only the name; the payload itself is not passed in or written here.
flatbuffers::Offset<fb::GenericData_type> write_fragment_record(flatbuffers::FlatBufferBuilder& builder,
                                                                const std::string& name)
{
    const auto text = builder.CreateString(name);
    const auto fragment = fb::CreateGenericData_fragmented(builder, text);
    return fb::CreateGenericData_type(builder, fb::GenericData_GenericData_fragmented, fragment.Union());
}

flatbuffers::Offset<fb::DataVectorElement> write_element(flatbuffers::FlatBufferBuilder& builder,
                                                         flatbuffers::Offset<fb::GenericData_type> type)
{
    fb::DataVectorElementBuilder element(builder);
    // A null offset gives an element without a value, though the type tag below is still written.
    if (!type.IsNull()) {
        element.add_value(type.Union());
    }
    element.add_value_type(fb::Data_GenericData_type);
    return element.Finish();
}

}  // namespace halvex::data::detail
