#pragma once
// The state of a VN407 module and its cube assembly, shared by the construction and the capture-mode sources.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <halvex/data/measurement.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/mods/soravin/vn407.hpp>
#include <halvex/soravin_common/sensor_readout.hpp>

namespace halvex::mods::soravin {
struct VN407::Impl {
    using Frame = data::GenericData<const unsigned short>;
    using Readout = soravin_common::sensor_readout::sensor_readout<unsigned short>;

    explicit Impl(const pugi::xml_node& product);

    std::vector<std::uint32_t> wavelengths;
    soravin_common::utility::data_size spec_size;
    soravin_common::utility::data_size raw_size;
    soravin_common::utility::data_size pan_size;
    soravin_common::utility::sensor_orientation cube_orientation;
    std::string pan_device_id;
    std::string spec_device_id;
    std::string pan_channel_id;
    std::string spec_channel_id;  ///< the raw item holding the spectral sensor frame
    std::uint8_t exposed_bit_depth = 0;
    std::uint32_t overillumination_threshold = 10;
    std::uint32_t pan_shift_x = 0;
    std::uint32_t pan_shift_y = 0;
    double spec_rotation = 0.0;
    double readout_offset = 0.0;
    std::optional<Readout> readout;
    std::chrono::system_clock::time_point calibration_date;
    std::shared_ptr<const data::ProductData> product_data;

    // Capture modes; each removes the two flag items first and stops, after an error line, on missing input.
    void cubalize_raw(MeasurementRef measurement) const;
    void cubalize_ds(MeasurementRef measurement, Ref dark) const;
    void cubalize_ref(MeasurementRef measurement, Ref dark, Ref white, Ref white_dark) const;
    void cubalize_sprad(MeasurementRef measurement, Ref dark, Ref white, Ref spectral_radiance) const;
    std::shared_ptr<data::GenericData<unsigned short>> performSensorReadout(MeasurementRef measurement) const;

    /// The 16-bit data of a reference's cube-like item, or null (after an error line).
    const Frame* extract_data_ptr(const data::Measurement* measurement, const std::string& name,
                                  const std::string& item) const;
    /// The item's first object as 16-bit data, or empty (after an error line).
    std::shared_ptr<const Frame> extract_container_ptr(const data::Measurement* measurement, const std::string& name,
                                                       const std::string& item) const;
    /// The raw spectral frame, or empty (after an error line) when it is missing, mistyped or empty.
    std::shared_ptr<const Frame> raw_frame(const data::Measurement* measurement) const;
    /// The readout of the raw frame, or nothing (after an error line) without a readout.
    std::optional<Readout::cubalize_return> read_cube(const std::shared_ptr<const Frame>& raw) const;
    /// ORs a reference's info layer into `info`, its bit 0 moved to `bit`; a layer of another size is not merged.
    void merge_marks(const data::Measurement* reference, const std::string& name, std::uint16_t bit,
                     data::GenericData<unsigned short>& info) const;
    void assign_cube(data::Measurement& measurement, const std::string& item, std::uint8_t capture_mode,
                     std::uint16_t bit_depth, const std::shared_ptr<data::IGenericData>& cube,
                     const std::shared_ptr<data::GenericData<unsigned short>>& info) const;
    static void add_data_element(data::Measurement& measurement, const std::string& item, const std::string& text);
};
}  // namespace halvex::mods::soravin
