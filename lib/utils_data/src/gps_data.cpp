/*
 * Stores position fixes as permanent measurement records and condenses several fixes into one.
 * Averaging drops null entries, sorts the rest by time and then takes either medians or arithmetic
 * means. The result is a new item; the input fixes are not changed.
 */
#include <halvex/data/types/gps_data.hpp>

#include <algorithm>
#include <string>

#include <halvex/common/exceptions.hpp>

#include "measurement_records.hpp"

namespace halvex::data {
namespace {

// Takes a copy because nth_element reorders it, and needs at least one value. For {4, 1, 3, 2} the
// middle index is 2 and the upper value 3; the largest value before it is 2, so the result is 2.5.
double median(std::vector<double> values)
{
    const std::size_t middle = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle), values.end());
    const double upper = values[middle];
    if (values.size() % 2 == 1) {
        return upper;
    }
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(middle));
    return (lower + upper) / 2.0;
}

}  // namespace

GPSData::GPSData(double longitude, double latitude, double altitude, time_point time)
    : longitude_(longitude), latitude_(latitude), altitude_(altitude), time_(time)
{
}

flatbuffers::Offset<fb::DataVectorElement> GPSData::write(flatbuffers::FlatBufferBuilder& builder, bool, std::string,
                                                          std::string) const
{
    const auto record = fb::CreateGPSData(builder, longitude_, latitude_, altitude_, detail::to_ns(time_));
    return detail::wrap_element(builder, fb::Data_GPSData, record.Union());
}

DataPersistancy GPSData::getDataPersistancy() const
{
    return Permanent;
}

std::shared_ptr<GPSData> GPSData::average(std::vector<std::shared_ptr<const GPSData>> fixes, bool advanced)
{
    std::erase(fixes, nullptr);
    if (fixes.empty()) {
        throw common::exception_invalid_argument(std::string("no GPS fix to average"), 1);
    }
    // The order matters to both branches: one picks the middle fix's time, the other measures from
    // the earliest.
    std::stable_sort(fixes.begin(), fixes.end(), [](const auto& a, const auto& b) { return a->time_ < b->time_; });
    const std::size_t n = fixes.size();
    if (advanced) {
        std::vector<double> longitudes, latitudes, altitudes;
        for (const auto& fix : fixes) {
            longitudes.push_back(fix->longitude_);
            latitudes.push_back(fix->latitude_);
            altitudes.push_back(fix->altitude_);
        }
        // Each coordinate gets its own median, so the position need not match any single fix. With
        // an even count, the time is that of the later of the two middle fixes.
        return detail::make_item<GPSData>(median(longitudes), median(latitudes), median(altitudes),
                                          fixes[n / 2]->time_);
    }
    double longitude = 0.0, latitude = 0.0, altitude = 0.0;
    // Times are averaged as offsets from the first fix so that the sum cannot overflow.
    long double offset_ns = 0.0L;
    for (const auto& fix : fixes) {
        longitude += fix->longitude_;
        latitude += fix->latitude_;
        altitude += fix->altitude_;
        offset_ns += static_cast<long double>((fix->time_ - fixes.front()->time_).count());
    }
    // For times of 10, 20 and 60 ns the offsets are 0, 10 and 50, their mean is 20, and the result
    // is 30 ns. A fractional nanosecond is cut off.
    const auto mean_offset = std::chrono::nanoseconds(static_cast<std::int64_t>(offset_ns / n));
    const auto count = static_cast<double>(n);
    return detail::make_item<GPSData>(longitude / count, latitude / count, altitude / count,
                                      fixes.front()->time_ + mean_offset);
}

}  // namespace halvex::data
