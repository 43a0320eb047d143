/*
 * Gives tests a complete measurement out of two inputs, filling the rest of the long constructor
 * list with fixed arguments so that callers need not.
 */
#pragma once
#include <memory>

#include <halvex/acquisition/auto_exposure_calculator.hpp>
#include <halvex/calibfile/calib_file.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/product_data.hpp>

namespace halvex::acquisition::testing {
/// A measurement with only the integration time and the capture time that auto exposure reads.
inline std::shared_ptr<data::Measurement> measurement(double integration_time_ms,
                                                      AutoExposureCalculator::time_point capture_time)
{
    // Both time parameters receive capture_time, so they cannot differ. The arguments are
    // positional: a change to the Measurement constructor has to be followed here in the same
    // order.
    return std::make_shared<data::Measurement>(
        "", "m", integration_time_ms, data::AssemblyData::currentAssemblyData(),
        std::make_shared<const data::ProductData>("Cam", "SN-1"), capture_time, capture_time, "factory.xml",
        std::make_shared<const calibfile::CalibFile>(calibfile::CalibFile{"<configuration/>", "uid", ""}), std::nullopt,
        std::nullopt, std::nullopt, "", "", "Auto", 0, 0, 1, 0, data::Measurement::capabilities_t{}, false,
        data::OperatingMode::Software, std::nullopt);
}
}  // namespace halvex::acquisition::testing
