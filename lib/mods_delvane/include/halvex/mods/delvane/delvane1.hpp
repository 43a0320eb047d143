#pragma once
#include <chrono>
#include <memory>

#include <opencv2/core/mat.hpp>
#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/mods/product.hpp>

namespace halvex::mods::delvane {
/// The camera-line module of the Delvane snapshot cameras (product key "Delvane1"): cubes from the raw spectral
/// frame through the cubalize engine, previews, reference preparation and exposure metrics.
///
/// Immutable after construction except for the current offsets (guarded by their mutex) and two warning-pending
/// flags (atomic): every operation may run on several threads at once, each on its own measurement.
class HALVEX_EXPORT Delvane1 : public IProduct {
public:
    using Ref = const data::Measurement*;
    using MeasurementRef = std::shared_ptr<data::Measurement>&;

    /// Reads the product node and builds the geometric models and the cubalize engine. Throws exception_xml_error
    /// for a missing or unreadable required property, exception_invalid_value "wl_min not set",
    /// exception_corrupted_calibration for a missing model or an inconsistent property (fewer than 2 "channels",
    /// "wl_max" below "wl_min", a factory-offsets line of fewer than two numbers, "principalChannel" past the
    /// physical channels), and what the model readers and the engine throw.
    explicit Delvane1(const pugi::xml_node& product);
    ~Delvane1() override;

    /// A new Delvane1 released through ForeignDelete::static_release; throws as the constructor.
    static std::shared_ptr<IProduct> generate(const pugi::xml_node& product);

    /// The same record at every call.
    std::shared_ptr<const data::ProductData> get_ProductData() const override;
    /// The preview (or the projected pan image) of the raw frame; nothing without a frame.
    void calcPreview(MeasurementRef measurement, Ref distance) const override;
    /// Stores the raw cube; stores nothing when the raw frame is missing.
    void cubalize_raw(MeasurementRef measurement, Ref distance) const override;
    /// Stores the dark-subtracted cube; stores nothing when the raw frame or a usable dark of the cube's dims is
    /// missing.
    void cubalize_ds(MeasurementRef measurement, Ref dark, Ref distance) const override;
    /// Stores the reflectance cube; stores nothing when the raw frame, a usable dark or white of the cube's dims is
    /// missing.
    void cubalize_ref(MeasurementRef measurement, Ref dark, Ref white, Ref white_dark, Ref distance) const override;
    /// Stores the spectral-radiance cube (float, in the units of the reference's "SpRadCal"); stores nothing when
    /// the raw frame or the dark's raw frame is missing, or on the host when the dark or the reference does not fit
    /// the raw frame's channels. Throws exception_invalid_state without "SpRadCal", exception_invalid_argument for
    /// unusable frames or a "SpRadCal" of another length than the wavelengths, exception_corrupted_calibration
    /// without "SpRad" or "SpRadDark" on the host.
    void cubalize_sprad(MeasurementRef measurement, Ref dark, Ref white, Ref spectral_radiance,
                        Ref distance) const override;
    const std::chrono::system_clock::time_point& getCalibrationDate() const override;
    /// Null: the module reports no radiometric calibration date.
    const std::chrono::system_clock::time_point* getRadiometricCalib() const override;
    /// Dark (0), white (1), spectral radiance (2) and distance (3); any other type throws
    /// exception_enum_not_handled. A distance reference replaces the current offsets of every user of this module
    /// when it carries the factory flag.
    bool processCalibration(MeasurementRef measurement, data::CalibrationType::CalibrationType type,
                            Ref distance) const override;
    /// Stores the model offsets of `distance_mm` in `measurement` and tests them (a poor result is flagged in the
    /// measurement, still true). Throws exception_invalid_argument on a camera with a pan sensor.
    bool calcDistanceCalib(double distance_mm, MeasurementRef measurement) const override;
    /// Not available: always throws exception_not_implemented.
    cv::Mat calc_ff(const data::GenericData<unsigned short>* dark,
                    const data::GenericData<unsigned short>* bright) const;
    /// (brightest region's mean / "autoExpTarget", share above "autoExpMax"); (-1, 0), no metric, without the
    /// frame.
    data::AutoExposureMetrics calcExposureMetrics(MeasurementRef measurement) const override;

    /// The host reflectance of an all-16-bit cube and references; see reflectance_calculus_generic.
    static void reflectance_calculus_u16(const unsigned long size[3], cv::Mat& info, cv::Mat& dark_info,
                                         cv::Mat white_info, cv::Mat& white_dark_info, unsigned short* cube,
                                         const unsigned short* dark, const unsigned short* white,
                                         const unsigned short* white_dark, double dark_ratio, double white_ratio,
                                         double white_dark_ratio);

    struct pimpl;

private:
    std::unique_ptr<pimpl> impl_;
};
}  // namespace halvex::mods::delvane
