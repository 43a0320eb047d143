#pragma once
// PointSpectrumData: a point spectrum item.

#include <cstdint>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/data/types/meta_data.hpp>

namespace halvex::data {

/// Wavelengths (nm), one float value per wavelength, the exposure time and the load level. Immutable after
/// construction.
class HALVEX_EXPORT PointSpectrumData : public IMetaData {
public:
    /// Throws exception_invalid_value "Element count mismatch" when the lists differ in length.
    PointSpectrumData(std::vector<std::uint32_t> wavelengths_nm, std::vector<float> values, double time = 0.0,
                      double load_level = 0.0);

    flatbuffers::Offset<fb::DataVectorElement> write(flatbuffers::FlatBufferBuilder& builder, bool fragmented,
                                                     std::string name, std::string folder) const override;
    DataPersistancy getDataPersistancy() const override;

    const std::vector<std::uint32_t>& get_wavelengths() const noexcept { return wavelengths_; }
    const std::vector<float>& get_values() const noexcept { return values_; }
    double get_time() const noexcept { return time_; }
    double get_load_level() const noexcept { return load_level_; }

private:
    std::vector<std::uint32_t> wavelengths_;
    std::vector<float> values_;
    double time_;
    double load_level_;
};

}  // namespace halvex::data
