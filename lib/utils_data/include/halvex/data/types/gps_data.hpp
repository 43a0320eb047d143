#pragma once
// GPSData: one GPS fix.

#include <chrono>
#include <memory>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/data/types/data.hpp>

namespace halvex::data {

/// Longitude and latitude (decimal degrees), altitude (m) and time of one fix. Immutable after construction.
class HALVEX_EXPORT GPSData : public IData {
public:
    using time_point = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

    GPSData(double longitude, double latitude, double altitude, time_point time);

    flatbuffers::Offset<fb::DataVectorElement> write(flatbuffers::FlatBufferBuilder& builder, bool fragmented,
                                                     std::string name, std::string folder) const override;
    DataPersistancy getDataPersistancy() const override;

    /// One fix from several, sorted by time first. Basic: the mean of each coordinate and of the times.
    /// Advanced: the median of each coordinate (robust to single outlying fixes) at the median time.
    /// Null entries are skipped; throws exception_invalid_argument when no fix remains.
    static std::shared_ptr<GPSData> average(std::vector<std::shared_ptr<const GPSData>> fixes, bool advanced);

    double get_longitude() const noexcept { return longitude_; }
    double get_latitude() const noexcept { return latitude_; }
    double get_altitude() const noexcept { return altitude_; }
    time_point get_time() const noexcept { return time_; }

private:
    double longitude_;
    double latitude_;
    double altitude_;
    time_point time_;
};

}  // namespace halvex::data
