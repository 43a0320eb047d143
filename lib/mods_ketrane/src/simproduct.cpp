/*
 * Implements a product that does no processing of its own. Its cube and calibration methods
 * forward to optional hooks and do nothing when a hook is not set, while the remaining methods
 * return fixed answers or have empty bodies. The calibration date is parsed from the product node
 * during construction, so a malformed date prevents the product from being created.
 */
#include <halvex/mods/simproduct/simproduct.hpp>

#include <ctime>
#include <string>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::mods::simproduct {
namespace simproduct_detail {
// The product node's "calibration_date" ("%Y-%m-%d", local midnight, as the camera lines read it); the epoch when the
// node has none. A date that does not parse is refused rather than reported as some other day.
std::chrono::system_clock::time_point document_date(const pugi::xml_node& product)
{
    const auto attribute = product.attribute("calibration_date");
    if (!attribute) {
        return {};
    }
    const std::string text = attribute.as_string();
    // Zeroed first because strptime fills only the fields its format names; hour, minute and
    // second thus stay 0.
    std::tm fields{};
    const char* end = strptime(text.c_str(), "%Y-%m-%d", &fields);
    // A null result means the text did not match, and a remaining character means something
    // follows the date, as in "2024-05-01x". Both are refused.
    if (end == nullptr || *end != '\0') {
        throw common::exception_invalid_argument(
            to_wmsg("The simulated product's calibration_date '" + text + "' is not a date (YYYY-MM-DD)."), 1);
    }
    fields.tm_isdst = 0;
    return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}
}  // namespace simproduct_detail

namespace {
// Process-wide, set at the first call: every simulated product of the process has the same radiometric date.
const std::chrono::system_clock::time_point& radiometric_calibration_time()
{
    static const auto time = std::chrono::system_clock::now();
    return time;
}
}  // namespace

Simproduct::Simproduct(const pugi::xml_node& product) : calibration_date_(simproduct_detail::document_date(product))
{
}
Simproduct::~Simproduct() = default;

std::shared_ptr<IProduct> Simproduct::generate(const pugi::xml_node& product)
{
    // The product is released through static_release instead of a plain delete. That needs the
    // constructor taking a deleter, which make_shared does not offer.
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
    return calibration_date_;
}

const std::chrono::system_clock::time_point* Simproduct::getRadiometricCalib() const
{
    // The pointer refers to a function-local static, so it stays valid after this product is gone.
    return &radiometric_calibration_time();
}

bool Simproduct::processCalibration(MeasurementRef measurement, data::CalibrationType::CalibrationType type,
                                    Ref distance) const
{
    if (processCalibration_fn) {
        processCalibration_fn(measurement, type, distance);
    }
    // Accepted whether or not a hook is set.
    return true;
}

bool Simproduct::calcDistanceCalib(double, MeasurementRef) const
{
    return true;
}

data::AutoExposureMetrics Simproduct::calcExposureMetrics(MeasurementRef) const
{
    // The same pair that KX407 returns when it has no cube to measure.
    return {-1.0, 0.0};
}

void Simproduct::calcPan(MeasurementRef, bool) const
{
}
}  // namespace halvex::mods::simproduct
