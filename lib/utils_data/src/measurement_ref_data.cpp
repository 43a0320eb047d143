/*
 * Holds a measurement's name, folder and time stamp, and writes them as one MeasurementRef record
 * wrapped for the data vector.
 */
#include <halvex/data/types/measurement_ref_data.hpp>

#include "measurement_records.hpp"

namespace halvex::data {

MeasurementRefData::MeasurementRefData(std::string name, std::string folder, std::int64_t time_ns)
    : name_(std::move(name)), folder_(std::move(folder)), time_ns_(time_ns)
{
}

flatbuffers::Offset<fb::DataVectorElement> MeasurementRefData::write(flatbuffers::FlatBufferBuilder& builder, bool,
                                                                     std::string, std::string) const
{
    // FlatBuffers forbids creating a string while a table is open, so both strings are finished
    // before the record builder starts. The unnamed parameters have no effect here; the stored
    // name and folder are written.
    const auto name = builder.CreateString(name_);
    const auto folder = builder.CreateString(folder_);
    fb::MeasurementRefBuilder record(builder);
    record.add_name(name);
    record.add_folder(folder);
    record.add_time_ns(time_ns_);
    return detail::wrap_element(builder, fb::Data_MeasurementRef, record.Finish().Union());
}

DataPersistancy MeasurementRefData::getDataPersistancy() const
{
    return Permanent;
}

}  // namespace halvex::data
