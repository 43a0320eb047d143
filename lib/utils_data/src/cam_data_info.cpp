/*
 * Serializes the camera settings and state that belong to one capture into a measurement file as a
 * single tagged element, and reports that data as permanent.
 */
#include <halvex/data/types/cam_data_info.hpp>

#include "measurement_records.hpp"

namespace halvex::data {

flatbuffers::Offset<fb::DataVectorElement> CamDataInfo::write(flatbuffers::FlatBufferBuilder& builder, bool,
                                                              std::string, std::string) const
{
    // FlatBuffers cannot start a string while a table is open, so the four strings are finished
    // first and the record refers to them by offset.
    const auto sensor = builder.CreateString(sensor_type);
    const auto driver = builder.CreateString(driver_name);
    const auto user = builder.CreateString(user_field);
    const auto format = builder.CreateString(pixel_format);
    const auto record = fb::CreateCamDataInfo(builder, detail::to_ns(capture_time), integration_time_ms, gain,
                                              bit_depth, temperature, width, height, sensor, driver, user,
                                              averaged_frames, frame_id, format, binning);
    return detail::wrap_element(builder, fb::Data_CamDataInfo, record.Union());
}

DataPersistancy CamDataInfo::getDataPersistancy() const
{
    return Permanent;
}

}  // namespace halvex::data
