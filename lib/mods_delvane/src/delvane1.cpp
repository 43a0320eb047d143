// The Delvane1 class frame: creation, the small accessors and the dispatch of reference preparation.
#include <halvex/mods/delvane/delvane1.hpp>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/data/measurement.hpp>

#include "delvane1_pimpl.hpp"

namespace halvex::mods::delvane {
// Puts the module interface in front of a pimpl that is built once from the product node and holds
// the state. generate() is the factory: it logs the product's name, constructs a module and hands
// it out as an IProduct. Most calls go straight to the pimpl. processCalibration instead picks a
// routine by reference type, and prepares white references itself through cubalize_raw.
Delvane1::Delvane1(const pugi::xml_node& product) : impl_(std::make_unique<pimpl>(product))
{
    log_info(wformat(translate("*** {1} => loaded ***")) % to_wstr_replacing(impl_->display_name), "vurex_libs");
}

// Defaulted here because deleting impl_ needs the complete pimpl type, which comes from
// delvane1_pimpl.hpp.
Delvane1::~Delvane1() = default;

std::shared_ptr<IProduct> Delvane1::generate(const pugi::xml_node& product)
{
    const auto name = common::pugixml::evaluate_attribute<std::string>(product.attribute("displayName"));
    log_info(wformat(translate("Loading product '{1}'")) % to_wstr_replacing(name), "vurex_libs");
    // The unique_ptr deletes a module whose construction threw; the shared pointer releases through the module.
    return std::shared_ptr<IProduct>(std::make_unique<Delvane1>(product).release(),
                                     &data::ForeignDelete::static_release);
}

std::shared_ptr<const data::ProductData> Delvane1::get_ProductData() const
{
    return impl_->product_data;
}

void Delvane1::calcPreview(MeasurementRef measurement, Ref distance) const
{
    impl_->calcPreview(measurement, distance);
}

const std::chrono::system_clock::time_point& Delvane1::getCalibrationDate() const
{
    return impl_->calibration_date;
}

// The result is null even when the product node has a radiometricDate: the pimpl keeps that date
// but does not report it. Callers must test the pointer.
const std::chrono::system_clock::time_point* Delvane1::getRadiometricCalib() const
{
    return nullptr;
}

bool Delvane1::processCalibration(MeasurementRef measurement, data::CalibrationType::CalibrationType type,
                                  Ref distance) const
{
    try {
        switch (type) {
        case data::CalibrationType::SpectralRadiance: return impl_->processCalibration_sprad(*this, measurement);
        case data::CalibrationType::Distance: return impl_->processCalibration_distance(*this, measurement);
        case data::CalibrationType::Dark: return impl_->processCalibration_dark(*this, measurement, distance);
        case data::CalibrationType::White:
            cubalize_raw(measurement, distance);
            // A white reference counts as prepared once the measurement holds a cube, so success
            // is read from the measurement after cubalize_raw.
            if (!measurement->has_cube()) {
                log_error(translate("Internal error while setting white."), "vurex_libs");
                return false;
            }
            return true;
        default: throw common::exception_enum_not_handled(translate("enum not handled exception"), 1);
        }
    } catch (...) {
        // Logs the failure, including the unhandled type thrown above, then passes the same
        // exception on. Callers therefore meet both false and exceptions.
        common::exception_handler("Failed to process calibration.", common::level::error, false);
        throw;
    }
}

bool Delvane1::calcDistanceCalib(double distance_mm, MeasurementRef measurement) const
{
    return impl_->calcDistanceCalib(distance_mm, measurement);
}

// Refuses raw buffers; the pimpl has its own calc_ff, which works on projected channels.
cv::Mat Delvane1::calc_ff(const data::GenericData<unsigned short>*, const data::GenericData<unsigned short>*) const
{
    throw common::exception_not_implemented(translate("not implemented exception"), 1);
}

data::AutoExposureMetrics Delvane1::calcExposureMetrics(MeasurementRef measurement) const
{
    return impl_->calcExposureMetrics(measurement);
}
}  // namespace halvex::mods::delvane
