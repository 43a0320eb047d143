#pragma once
#include <chrono>
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/auto_exposure_metrics.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/data/types/foreign_delete.hpp>
#include <halvex/data/types/product_data.hpp>

namespace halvex::mods {
/// The camera-line module interface: turns a camera line's raw measurements into cubes. "measurement" is completed
/// in place; every reference is null when the caller holds none. One module serves every context of its
/// calibration, so every operation after `release` is const and may run on several threads at once.
class HALVEX_EXPORT IProduct : public data::ForeignDelete {
public:
    ~IProduct() override;

    /// The module's product record (display name, serial number).
    virtual std::shared_ptr<const data::ProductData> get_ProductData() const = 0;
    /// Adds the preview image to the measurement.
    virtual void calcPreview(std::shared_ptr<data::Measurement>& measurement,
                             const data::Measurement* distance) const = 0;
    /// Builds the raw cube.
    virtual void cubalize_raw(std::shared_ptr<data::Measurement>& measurement,
                              const data::Measurement* distance) const = 0;
    /// Builds the dark-subtracted cube.
    virtual void cubalize_ds(std::shared_ptr<data::Measurement>& measurement, const data::Measurement* dark,
                             const data::Measurement* distance) const = 0;
    /// Builds the reflectance cube.
    virtual void cubalize_ref(std::shared_ptr<data::Measurement>& measurement, const data::Measurement* dark,
                              const data::Measurement* white, const data::Measurement* white_dark,
                              const data::Measurement* distance) const = 0;
    /// Builds the spectral-radiance cube.
    virtual void cubalize_sprad(std::shared_ptr<data::Measurement>& measurement, const data::Measurement* dark,
                                const data::Measurement* white, const data::Measurement* spectral_radiance,
                                const data::Measurement* distance) const = 0;
    /// The factory calibration date; the reference lives as long as the module.
    virtual const std::chrono::system_clock::time_point& getCalibrationDate() const = 0;
    /// The radiometric calibration date, or null when the module has none.
    virtual const std::chrono::system_clock::time_point* getRadiometricCalib() const = 0;
    /// Prepares a new reference of `type`; true when the measurement can serve as that reference.
    virtual bool processCalibration(std::shared_ptr<data::Measurement>& measurement,
                                    data::CalibrationType::CalibrationType type,
                                    const data::Measurement* distance) const = 0;
    /// Fills the blank `measurement` as a distance calibration for `distance_mm`; true when one was built.
    virtual bool calcDistanceCalib(double distance_mm, std::shared_ptr<data::Measurement>& measurement) const = 0;
    /// Exposure metrics of the measurement for auto exposure.
    virtual data::AutoExposureMetrics calcExposureMetrics(std::shared_ptr<data::Measurement>& measurement) const = 0;

protected:
    IProduct() = default;
};
}  // namespace halvex::mods
