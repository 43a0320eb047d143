// A distance calibration computed by the camera-line module from an object distance, instead of a recorded one.
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include <halvex/common/log.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/mods/product.hpp>

#include "processing_context_impl.hpp"

namespace halvex::processing {

namespace {

/// "calculated distance: <distance as %f>mm"; sized for any double, since %f writes every integer digit.
std::string distance_comment(double distance_mm)
{
    const int length = std::snprintf(nullptr, 0, "%f", distance_mm);
    std::string number(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
    std::snprintf(number.data(), number.size() + 1, "%f", distance_mm);
    return "calculated distance: " + number + "mm";
}

data::Measurement::time_point in_ns(std::chrono::system_clock::time_point time)
{
    return std::chrono::time_point_cast<std::chrono::nanoseconds>(time);
}

}  // namespace

bool ProcessingContext::pimpl::calc_distance_calib(double distance_mm)
{
    ++ref_fingerprint;  // also when the module fails
    const auto start = std::chrono::system_clock::now();
    const auto product = calibration->get_product();
    log_debug("calc_distance_calib create blank measurement");
    const auto* radiometric = product->getRadiometricCalib();
    auto blank = std::make_shared<data::Measurement>(
        "", "tmp", 0.0, data::AssemblyData::currentAssemblyData(), product->get_ProductData(), in_ns(start),
        in_ns(product->getCalibrationDate()), calibration->getUniqueId(), calibration->get_calib_file(),
        radiometric ? std::optional(in_ns(*radiometric)) : std::nullopt, std::nullopt, std::nullopt, "",
        distance_comment(distance_mm), "calib", 1, 1, 1, 0, data::Measurement::capabilities_t{}, true,
        data::OperatingMode::Software, std::nullopt);

    log_debug("calc_distance_calib calculate distance calib");
    const bool computed = product->calcDistanceCalib(distance_mm, blank);
    if (!computed) {
        log_debug("calc_distance_calib calculate distance calib returned false (failed).");
        return false;
    }
    log_debug("calc_distance_calib set calculated measurement as explicit distance reference.");
    // The module prepared it already; the slot's post-set callback prepares the other references again.
    distance_calib->set_explicit(blank, false);
    log_debug("calc_distance_calib done");
    return true;
}

bool ProcessingContext::calc_distance_calib(double distance_mm)
{
    return impl_->calc_distance_calib(distance_mm);
}

}  // namespace halvex::processing
