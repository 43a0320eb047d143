#pragma once
#include <chrono>
#include <memory>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/mods/product.hpp>

namespace halvex::mods::soravin {
/// The camera-line module of the Soravin cameras (product key "SORAVIN"): the sensor readout of the raw spectral
/// frame, built once from the product node's tables and properties.
///
/// This line computes no dark subtraction, reflectance or radiance: every capture mode stores the raw frame's
/// readout under its own mode and bit depth (32 for spectral radiance, with 16-bit data), and the modes differ only
/// in the references they require and the reference marks they carry into the info layer. `processCalibration`
/// always returns false, so explicit references cannot be set on a processing context of this line; references
/// that measurements name still work. Kept as calibrations and stored cubes expect: the legacy criterion's x/y
/// exchange with offset 1, 16-bit wrap-around sums, truncated wavelengths (0.4505 gives 450), "ExposedBitDepth"
/// kept in 8 bits (300 gives 44), the swapped fine-tune keys read once per process, and an absent calibration date
/// read as 31 December 1899, local time.
///
/// Immutable after construction: every operation may run on several threads at once, each on its own measurement.
class HALVEX_EXPORT VN407 : public IProduct {
public:
    using Ref = const data::Measurement*;
    using MeasurementRef = std::shared_ptr<data::Measurement>&;

    /// Reads the tables ("Disp", "Asspix", the layout) and properties of the product node and builds the readout.
    /// Throws exception_xml_error for a missing or unreadable required property, std::out_of_range for an
    /// unknown "CubeRotation", exception_corrupted_calibration for a corrupted table, a non-square layout or fewer
    /// than 125 wavelengths, and exception_invalid_value for a raw extent of 1.
    explicit VN407(const pugi::xml_node& product);
    ~VN407() override;

    /// A new VN407 released through ForeignDelete::static_release; throws as the constructor.
    static std::shared_ptr<IProduct> generate(const pugi::xml_node& product);

    /// The same record at every call.
    std::shared_ptr<const data::ProductData> get_ProductData() const override;
    /// Does nothing: this line has no preview.
    void calcPreview(MeasurementRef measurement, Ref distance) const override;
    void cubalize_raw(MeasurementRef measurement, Ref distance) const override;
    void cubalize_ds(MeasurementRef measurement, Ref dark, Ref distance) const override;
    void cubalize_ref(MeasurementRef measurement, Ref dark, Ref white, Ref white_dark, Ref distance) const override;
    void cubalize_sprad(MeasurementRef measurement, Ref dark, Ref white, Ref spectral_radiance,
                        Ref distance) const override;
    const std::chrono::system_clock::time_point& getCalibrationDate() const override;
    /// Null: this line has no radiometric calibration date.
    const std::chrono::system_clock::time_point* getRadiometricCalib() const override;
    /// False: this line prepares no references.
    bool processCalibration(MeasurementRef measurement, data::CalibrationType::CalibrationType type,
                            Ref distance) const override;
    /// False: this line has no distance calibration.
    bool calcDistanceCalib(double distance_mm, MeasurementRef measurement) const override;
    /// (-1, 0): no metric, so auto exposure ignores the measurement instead of reading it as dark.
    data::AutoExposureMetrics calcExposureMetrics(MeasurementRef measurement) const override;

    /// The readout cube of the measurement's raw spectral frame, storing nothing; empty (after an error line)
    /// when the frame is missing, of another type or empty.
    std::shared_ptr<data::GenericData<unsigned short>> performSensorReadout(MeasurementRef measurement) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace halvex::mods::soravin
