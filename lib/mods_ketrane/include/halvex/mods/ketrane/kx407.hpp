#pragma once
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/mods/product.hpp>

namespace halvex::mods::ketrane {
/// The camera-line module of the KX407 (key "KX407"): a spectral sensor whose raw frame carries one short spectrum
/// line per spatial sample, read by a Worker407, beside a panchromatic sensor. Every constant comes from the
/// calibration's product node at construction. Thread-safe: readouts and the correction cache are serialised by the
/// module's worker lock; everything else is immutable after construction.
class HALVEX_EXPORT KX407 : public IProduct {
public:
    using Ref = const data::Measurement*;
    using MeasurementRef = std::shared_ptr<data::Measurement>&;

    /// The constants read from the product node and the settings.
    struct Properties {
        std::uint32_t resolution_raw_y = 1392;  ///< values per raw frame line (frame columns)
        std::uint32_t resolution_raw_x = 1040;  ///< raw frame lines (frame rows)
        double disp_readout_offset = 0;
        double x_offset = 0;
        double y_offset = 0;
        std::string display_name;
        std::string serial_number;
        std::string pan_device_id;
        std::uint8_t exposed_bit_depth = 0;
        std::string pan_channel_id;
        std::string spec_device_id;
        std::string spec_channel_id;
        std::uint16_t dark_oi_cnt = 0;  ///< readout threshold of dark references
        std::uint32_t pan_shift_x = 0, pan_shift_y = 0;
        std::uint32_t spec_shift_x = 0, spec_shift_y = 0;
        std::uint32_t pan_size_x = 0, pan_size_y = 0, pan_size_z = 1;
        std::uint32_t spec_resolution_x = 0, spec_resolution_y = 0;
        std::uint32_t spec_max_dist = 0, spec_max_points = 0;
        double spec_step_size = 0;
        double spec_rotation = 0;
        bool cube_flip_x = false, cube_flip_y = false;
        data::Orientation::Orientation cube_rotation = data::Orientation::Orientation{};
        std::uint32_t spec_width = 0;
        double max_std_white = 0;
        std::uint16_t max_mean_dark = 0;
        std::uint8_t calib_exceptions_count = 0;
        std::uint32_t max_over_illuminated = 0;
        bool sum_mode = false;
        std::uint16_t overillumination_threshold = 0;  ///< raw spectral values at or above are over-illuminated
        std::uint8_t pan_overillumination_threshold = 252;
        std::uint32_t band_count = 0;  ///< rows of the dispersion table
    };

    /// Reads the product node, builds the worker and runs one readout of an all-zero frame. Throws exception_xml_error
    /// for a missing or malformed required property, std::out_of_range for an unknown "CubeRotation",
    /// exception_corrupted_calibration for a table without its columns or rows, and the readout's exceptions.
    explicit KX407(const pugi::xml_node& product);
    ~KX407() override;
    KX407(const KX407&) = delete;
    KX407& operator=(const KX407&) = delete;

    /// A new KX407 released through ForeignDelete::static_release; passes the constructor's exceptions on.
    static std::shared_ptr<IProduct> generate(const pugi::xml_node& product);

    const Properties& properties() const;
    /// The cube wavelengths: 1000 x column 0 of the dispersion table, truncated.
    const std::shared_ptr<const std::vector<std::uint32_t>>& wavelengths() const;

    std::shared_ptr<const data::ProductData> get_ProductData() const override;
    /// Stores the pan window as "preview" (`calcPan` with false); `distance` is not used.
    void calcPreview(MeasurementRef measurement, Ref distance) const override;
    void cubalize_raw(MeasurementRef measurement, Ref distance) const override;
    void cubalize_ds(MeasurementRef measurement, Ref dark, Ref distance) const override;
    void cubalize_ref(MeasurementRef measurement, Ref dark, Ref white, Ref white_dark, Ref distance) const override;
    void cubalize_sprad(MeasurementRef measurement, Ref dark, Ref white, Ref spectral_radiance,
                        Ref distance) const override;
    const std::chrono::system_clock::time_point& getCalibrationDate() const override;
    /// Null: the line has no radiometric calibration.
    const std::chrono::system_clock::time_point* getRadiometricCalib() const override;
    bool processCalibration(MeasurementRef measurement, data::CalibrationType::CalibrationType type,
                            Ref distance) const override;
    /// Not available on this line: logs "calcDistanceCalib NOT IMPLEMENTED" and returns false.
    bool calcDistanceCalib(double distance_mm, MeasurementRef measurement) const override;
    /// (brightness, over-illuminated share) of a raw cube assembled now; (-1, 0) when none could be assembled.
    data::AutoExposureMetrics calcExposureMetrics(MeasurementRef measurement) const override;

    /// Stores the pan window as "pan" (and "pan_16" from a 16-bit frame) with `pan` set, else as "preview", with
    /// its "pan_info_layer". Does nothing when the measurement already has "pan" or no pan frame. Throws
    /// exception_not_implemented when the window with its shift does not fit the pan frame.
    virtual void calcPan(MeasurementRef measurement, bool pan) const;

    // Output geometry: the cube rotation and flips, for pan windows and cube grids alike.
    std::uint32_t get_panTransformedSizeX() const;
    std::uint32_t get_panTransformedSizeY() const;
    std::uint32_t get_specTransformedSizeX() const;
    std::uint32_t get_specTransformedSizeY() const;
    /// The element of pan window position (x, y) after rotation and flips; 0 when out of range.
    std::int32_t calculateTransformedPanArrayIndex(std::uint32_t x, std::uint32_t y) const;
    /// The element of band 0 of cube grid position (x, y) after rotation and flips; 0 when out of range.
    std::uint32_t calculateTransformedSpecArrayIndexXY(std::uint32_t x, std::uint32_t y) const;

    /// The raw cube with `max_value` as the readout's maximum value.
    void cubalize_raw_internal(MeasurementRef measurement, std::uint16_t max_value) const;
    /// Stores `cube_data` as a cube (item `name`), after removing earlier flags; sets the flags the info layer
    /// calls for and adds the raw sensor metrics.
    void assign_cube(MeasurementRef measurement, const std::string& name, data::CaptureMode::CaptureMode mode,
                     int bit_depth, const std::shared_ptr<data::IGenericData>& cube_data,
                     const std::shared_ptr<data::GenericData<unsigned short>>& info_layer) const;
    /// Per-pixel flat field of max(0, second - first): each band divided by its mean, averaged over the bands.
    std::shared_ptr<data::GenericData<double>> calc_ff(const data::GenericData<const unsigned short>* first,
                                                       const data::GenericData<const unsigned short>* second) const;
    /// The spectral-radiance correction table; cached while dark, white and spectral-radiance data and spectrum stay.
    std::shared_ptr<data::GenericData<double>>
    calc_correction(const std::shared_ptr<const data::GenericData<const unsigned short>>& dark,
                    const std::shared_ptr<const data::GenericData<const unsigned short>>& white,
                    const std::shared_ptr<const data::GenericData<const unsigned short>>& sprad,
                    const std::shared_ptr<const data::GenericData<const unsigned short>>& sprad_dark,
                    const std::vector<float>& spectrum) const;
    /// Stores "SPEC_RAW_AVG", "SPEC_RAW_OI_CNT" and "SPEC_RAW_OI_FRAC" of the raw spectral frame.
    void addRawSensorMetrics(MeasurementRef measurement) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace halvex::mods::ketrane
