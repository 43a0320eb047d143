// Element-type codes of typed buffers and the element wrapper shared by every data item.
#include <typeinfo>

#include <halvex/data/types/generic_data.hpp>

#include "measurement_records.hpp"

namespace halvex::data::detail {
namespace {

// The const and non-const instances of GenericData are distinct types, so both are tried. The
// pointer form of dynamic_cast yields null on a mismatch instead of throwing, which suits the
// noexcept promise.
template <typename T>
bool holds(const IGenericData& item) noexcept
{
    return dynamic_cast<const GenericData<const T>*>(&item) != nullptr ||
           dynamic_cast<const GenericData<T>*>(&item) != nullptr;
}

}  // namespace

// Finds the element type by testing one candidate after another at run time. The three char types
// are distinct in C++, so plain char gets its own code and is not folded into u8 or s8.
ElementType element_type_of(const IGenericData& item) noexcept
{
    if (holds<unsigned char>(item))
        return ElementType::u8;
    if (holds<signed char>(item))
        return ElementType::s8;
    if (holds<char>(item))
        return ElementType::character;
    if (holds<unsigned short>(item))
        return ElementType::u16;
    if (holds<short>(item))
        return ElementType::s16;
    if (holds<unsigned int>(item))
        return ElementType::u32;
    if (holds<int>(item))
        return ElementType::s32;
    if (holds<float>(item))
        return ElementType::f32;
    if (holds<double>(item))
        return ElementType::f64;
    // Both long types take 64-bit codes, which relies on long being 8 bytes wide, as on 64-bit
    // Linux.
    if (holds<long>(item))
        return ElementType::s64;
    if (holds<unsigned long>(item))
        return ElementType::u64;
    // An element type not listed above, such as long long, is reported as unknown instead of
    // raising an error.
    return ElementType::unknown;
}

flatbuffers::Offset<fb::DataVectorElement> wrap_element(flatbuffers::FlatBufferBuilder& builder, fb::Data kind,
                                                        flatbuffers::Offset<void> value)
{
    fb::DataVectorElementBuilder element(builder);
    if (!value.IsNull()) {
        element.add_value(value);
    }
    element.add_value_type(kind);
    return element.Finish();
}

flatbuffers::Offset<fb::Cube> write_cube(flatbuffers::FlatBufferBuilder& builder, const Cube& cube,
                                         std::uint16_t bit_depth, bool fragmented, const std::string& name,
                                         const std::string& folder)
{
    // Data and wavelengths must be complete before the CubeBuilder below opens its table, since
    // FlatBuffers does not allow nested construction.
    const auto data = cube.data()->write_type(builder, fragmented, name, folder);
    const auto wavelengths = builder.CreateVector(*cube.wavelengths_nm());
    fb::CubeBuilder record(builder);
    record.add_data(data);
    record.add_wavelengths(wavelengths);
    record.add_capture_mode(cube.capture_mode());
    // The depth stored is the argument, not the one the cube was constructed with.
    record.add_bit_depth(bit_depth);
    // Width alone cannot tell an int from a float, both 4 bytes, so the element type is recorded
    // too.
    record.add_element_type(static_cast<std::uint8_t>(element_type_of(*cube.data())));
    record.add_layout(static_cast<std::uint8_t>(cube.data()->getMemoryLayout()));
    return record.Finish();
}

}  // namespace halvex::data::detail
