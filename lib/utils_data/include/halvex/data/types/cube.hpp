#pragma once
// Cube: the spectral cube value held by the processed-data item.

#include <cstdint>
#include <memory>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/data/types/generic_data_interface.hpp>

namespace halvex::data {

/// Read-only cube data, one wavelength (nm) per channel, the capture mode and the bit depth of the sensor values.
/// Immutable after construction.
class HALVEX_EXPORT Cube {
public:
    Cube(std::shared_ptr<const IGenericData> data, std::shared_ptr<const std::vector<std::uint32_t>> wavelengths_nm,
         std::uint8_t capture_mode, std::uint16_t bit_depth = 16);
    virtual ~Cube();
    Cube(const Cube&) = default;
    Cube& operator=(const Cube&) = default;

    /// Equal data shape and element size, and this cube's wavelengths found at the start of the other's (an empty
    /// list matches any). Element values and the capture mode are not compared.
    virtual bool operator==(const Cube& other);
    /// The data's {columns, rows, channels}.
    const std::uint64_t* size() const;

    const std::shared_ptr<const IGenericData>& data() const noexcept { return data_; }
    const std::shared_ptr<const std::vector<std::uint32_t>>& wavelengths_nm() const noexcept { return wavelengths_; }
    std::uint8_t capture_mode() const noexcept { return capture_mode_; }
    /// Bits of the sensor values the cube was made from; 16 unless its maker says otherwise.
    std::uint16_t bit_depth() const noexcept { return bit_depth_; }

private:
    std::shared_ptr<const std::vector<std::uint32_t>> wavelengths_;
    std::shared_ptr<const IGenericData> data_;
    std::uint8_t capture_mode_;
    std::uint16_t bit_depth_;
};

}  // namespace halvex::data
