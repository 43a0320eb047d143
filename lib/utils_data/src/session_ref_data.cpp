/*
 * Keeps a name, a session path, a time and an index, and writes them as a MeasurementRef record
 * with in_session set; write ignores its flag and both string arguments.
 */
#include <halvex/data/types/session_ref_data.hpp>

#include "measurement_records.hpp"

namespace halvex::data {

SessionRefData::SessionRefData(std::string name, std::string session_path, std::int64_t time_ns, std::uint64_t index)
    : name_(std::move(name)), path_(std::move(session_path)), time_ns_(time_ns), index_(index)
{
}

flatbuffers::Offset<fb::DataVectorElement> SessionRefData::write(flatbuffers::FlatBufferBuilder& builder, bool,
                                                                 std::string, std::string) const
{
    // FlatBuffers does not allow a string to be created while a table is being built, so both come
    // before the record builder.
    const auto name = builder.CreateString(name_);
    const auto path = builder.CreateString(path_);
    fb::MeasurementRefBuilder record(builder);
    record.add_name(name);
    record.add_time_ns(time_ns_);
    record.add_session_path(path);
    record.add_index(index_);
    record.add_in_session(true);
    return detail::wrap_element(builder, fb::Data_MeasurementRef, record.Finish().Union());
}

DataPersistancy SessionRefData::getDataPersistancy() const
{
    return Permanent;
}

}  // namespace halvex::data
