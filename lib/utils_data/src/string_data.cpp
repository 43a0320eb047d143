/*
 * Holds a text and its persistence flag, and serialises both as a FlatBuffers table wrapped as one
 * vector element.
 */
#include <halvex/data/types/string_data.hpp>

#include "measurement_records.hpp"

namespace halvex::data {

StringData::StringData(std::string text, bool persistent) : persistent_(persistent), text_(std::move(text))
{
}

flatbuffers::Offset<fb::DataVectorElement> StringData::write(flatbuffers::FlatBufferBuilder& builder, bool, std::string,
                                                             std::string) const
{
    // FlatBuffers builds from the inside out: the string must be finished before the table that
    // refers to it is started.
    const auto value = builder.CreateString(text_);
    const auto record = fb::CreateStringData(builder, value, persistent_);
    return detail::wrap_element(builder, fb::Data_StringData, record.Union());
}

DataPersistancy StringData::getDataPersistancy() const
{
    return persistent_ ? Permanent : Derived;
}

}  // namespace halvex::data
