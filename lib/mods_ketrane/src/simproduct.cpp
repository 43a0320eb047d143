#include <halvex/mods/simproduct/simproduct.hpp>

namespace halvex::mods::simproduct {
namespace {
// Process-wide, set at the first call: every simulated product of the process has the same dates.
const std::chrono::system_clock::time_point& calibration_date()
{
    static const auto date = std::chrono::system_clock::now();
    return date;
}

const std::chrono::system_clock::time_point& radiometric_calibration_time()
{
    static const auto time = std::chrono::system_clock::now();
    return time;
}
}  // namespace

Simproduct::Simproduct(const pugi::xml_node&)
{
}
Simproduct::~Simproduct() = default;

std::shared_ptr<IProduct> Simproduct::generate(const pugi::xml_node& product)
{
    return std::shared_ptr<IProduct>(new Simproduct(product), &data::ForeignDelete::static_release);
}

std::shared_ptr<const data::ProductData> Simproduct::get_ProductData() const
{
    return std::make_shared<const data::ProductData>("simproduct", "1234");
}

void Simproduct::calcPreview(MeasurementRef, Ref) const
{
}

void Simproduct::cubalize_raw(MeasurementRef measurement, Ref distance) const
{
    if (cubalize_raw_fn) {
        cubalize_raw_fn(measurement, distance);
    }
}

void Simproduct::cubalize_ds(MeasurementRef measurement, Ref dark, Ref distance) const
{
    if (cubalize_ds_fn) {
        cubalize_ds_fn(measurement, dark, distance);
    }
}

void Simproduct::cubalize_ref(MeasurementRef measurement, Ref dark, Ref white, Ref white_dark, Ref distance) const
{
    if (cubalize_ref_fn) {
        cubalize_ref_fn(measurement, dark, white, white_dark, distance);
    }
}

void Simproduct::cubalize_sprad(MeasurementRef measurement, Ref dark, Ref white, Ref spectral_radiance,
                                Ref distance) const
{
    if (cubalize_sprad_fn) {
        cubalize_sprad_fn(measurement, dark, white, spectral_radiance, distance);
    }
}

const std::chrono::system_clock::time_point& Simproduct::getCalibrationDate() const
{
    return calibration_date();
}

const std::chrono::system_clock::time_point* Simproduct::getRadiometricCalib() const
{
    return &radiometric_calibration_time();
}

bool Simproduct::processCalibration(MeasurementRef measurement, data::CalibrationType::CalibrationType type,
                                    Ref distance) const
{
    if (processCalibration_fn) {
        processCalibration_fn(measurement, type, distance);
    }
    return true;
}

bool Simproduct::calcDistanceCalib(double, MeasurementRef) const
{
    return true;
}

data::AutoExposureMetrics Simproduct::calcExposureMetrics(MeasurementRef) const
{
    return {-1.0, 0.0};
}

void Simproduct::calcPan(MeasurementRef, bool) const
{
}
}  // namespace halvex::mods::simproduct
