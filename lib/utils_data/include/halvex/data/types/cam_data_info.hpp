#pragma once
// CamDataInfo: the per-frame camera record, filled by the camera drivers.

#include <chrono>
#include <cstdint>
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/data/types/meta_data.hpp>

namespace halvex::data {

/// Camera information of one raw frame, stored under "<channel>_info". A plain record: the drivers fill the
/// members; one thread at a time. Copying copies every field.
class HALVEX_EXPORT CamDataInfo : public IMetaData {
public:
    using time_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

    CamDataInfo() = default;
    CamDataInfo(const CamDataInfo&) = default;
    CamDataInfo& operator=(const CamDataInfo&) = default;

    flatbuffers::Offset<fb::DataVectorElement> write(flatbuffers::FlatBufferBuilder& builder, bool fragmented,
                                                     std::string name, std::string folder) const override;
    DataPersistancy getDataPersistancy() const override;

    time_point capture_time{};  ///< host clock, stamped by the driver
    double integration_time_ms = 0.0;
    double gain = 0.0;
    std::uint8_t bit_depth = 0;
    double temperature = 0.0;  ///< degrees Celsius
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string sensor_type;
    std::string driver_name;
    std::string user_field;
    std::uint8_t averaged_frames = 1;  ///< frames this record stands for; 1 for a single frame
    std::uint64_t frame_id = 0;
    std::string pixel_format;
    bool binning = false;
};

}  // namespace halvex::data
