#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/mods/product.hpp>

namespace halvex::mods::simproduct {
/// The camera-line module of a simulated product (key "SIMPRODUCT"): computes nothing. The cube operations and the
/// reference preparation call the matching callable member when it is set and do nothing otherwise; the other
/// operations return fixed values. The callables are set before the module is shared; then thread-safe.
class HALVEX_EXPORT Simproduct : public IProduct {
public:
    using Ref = const data::Measurement*;
    using MeasurementRef = std::shared_ptr<data::Measurement>&;

    std::function<void(MeasurementRef, Ref)> cubalize_raw_fn;
    std::function<void(MeasurementRef, Ref, Ref)> cubalize_ds_fn;
    std::function<void(MeasurementRef, Ref, Ref, Ref, Ref)> cubalize_ref_fn;
    std::function<void(MeasurementRef, Ref, Ref, Ref, Ref)> cubalize_sprad_fn;
    std::function<void(MeasurementRef, data::CalibrationType::CalibrationType, Ref)> processCalibration_fn;

    /// Reads only the node's "calibration_date" (YYYY-MM-DD; without one the date is the epoch). Throws
    /// common::exception_invalid_argument for a date that does not parse.
    explicit Simproduct(const pugi::xml_node& product);
    ~Simproduct() override;

    /// A new Simproduct released through ForeignDelete::static_release; fails only as the constructor does.
    static std::shared_ptr<IProduct> generate(const pugi::xml_node& product);

    /// "simproduct", "1234"; a new record at every call.
    std::shared_ptr<const data::ProductData> get_ProductData() const override;
    void calcPreview(MeasurementRef measurement, Ref distance) const override;
    void cubalize_raw(MeasurementRef measurement, Ref distance) const override;
    void cubalize_ds(MeasurementRef measurement, Ref dark, Ref distance) const override;
    void cubalize_ref(MeasurementRef measurement, Ref dark, Ref white, Ref white_dark, Ref distance) const override;
    void cubalize_sprad(MeasurementRef measurement, Ref dark, Ref white, Ref spectral_radiance,
                        Ref distance) const override;
    /// The date of the product node (local midnight), as the other camera lines report theirs.
    const std::chrono::system_clock::time_point& getCalibrationDate() const override;
    /// Never null: the time of the first call in the process.
    const std::chrono::system_clock::time_point* getRadiometricCalib() const override;
    /// Calls processCalibration_fn when set; true either way, so a context keeps explicit references.
    bool processCalibration(MeasurementRef measurement, data::CalibrationType::CalibrationType type,
                            Ref distance) const override;
    /// True; changes nothing.
    bool calcDistanceCalib(double distance_mm, MeasurementRef measurement) const override;
    /// (-1, 0): no valid metric, so auto exposure ignores the measurement instead of reading it as dark.
    data::AutoExposureMetrics calcExposureMetrics(MeasurementRef measurement) const override;
    /// Does nothing.
    virtual void calcPan(MeasurementRef measurement, bool flag) const;

    // The geometry and correction members of the camera line, used by nothing: 0, empty or nothing.
    std::size_t get_panTransformedSizeX() const { return 0; }
    std::size_t get_panTransformedSizeY() const { return 0; }
    std::size_t get_specTransformedSizeX() const { return 0; }
    std::size_t get_specTransformedSizeY() const { return 0; }
    std::size_t calculateTransformedPanArrayIndex(std::size_t, std::size_t) const { return 0; }
    std::size_t calculateTransformedSpecArrayIndexXY(std::size_t, std::size_t) const { return 0; }
    std::shared_ptr<data::IGenericData> calc_ff() const { return {}; }
    std::shared_ptr<data::IGenericData> calc_correction() const { return {}; }
    void cubalize_raw_internal() const {}

private:
    std::chrono::system_clock::time_point calibration_date_;
};
}  // namespace halvex::mods::simproduct
