/*
 * Holds a spectrum as parallel wavelength and value lists with a time and a load level, and writes
 * it as one record for the data vector.
 */
#include <halvex/data/types/point_spectrum_data.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

#include "measurement_records.hpp"

namespace halvex::data {

PointSpectrumData::PointSpectrumData(std::vector<std::uint32_t> wavelengths_nm, std::vector<float> values, double time,
                                     double load_level)
    : wavelengths_(std::move(wavelengths_nm)), values_(std::move(values)), time_(time), load_level_(load_level)
{
    // Entry i of one list belongs to entry i of the other, so unequal lengths are rejected; two
    // empty lists pass. The check reads the members because the parameters have already been moved
    // from.
    if (wavelengths_.size() != values_.size()) {
        throw common::exception_invalid_value(translate("Element count mismatch"), 1);
    }
}

flatbuffers::Offset<fb::DataVectorElement> PointSpectrumData::write(flatbuffers::FlatBufferBuilder& builder, bool,
                                                                    std::string, std::string) const
{
    // Both vectors must be complete in the builder before the table that refers to them is
    // started.
    const auto wavelengths = builder.CreateVector(wavelengths_);
    const auto values = builder.CreateVector(values_);
    const auto record = fb::CreatePointSpectrumData(builder, wavelengths, values, time_, load_level_);
    return detail::wrap_element(builder, fb::Data_PointSpectrumData, record.Union());
}

DataPersistancy PointSpectrumData::getDataPersistancy() const
{
    return Permanent;
}

}  // namespace halvex::data
