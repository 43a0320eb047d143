// Whether a measurement can be processed in a capture mode with the capabilities and references that apply to it.
#include <set>
#include <string>
#include <vector>

#include <halvex/common/log.hpp>
#include <halvex/data/measurement.hpp>

#include "measurement_verifier.hpp"
#include "processing_context_impl.hpp"

namespace halvex::processing {

namespace caps = data::OperatingModeCapabilities;

bool ProcessingContext::pimpl::is_capable(const mesu_ptr& measurement, const ProcessingArguments& arguments) const
{
    if (unlocked_.load()) {
        return true;
    }
    const auto mode = arguments.get_capture_mode();
    if (!measurement_verifier::verify(
            measurement, calibration,
            measurement_verifier::args_for_calibration(mode, false, arguments.get_allow_recalib()))) {
        return false;
    }
    const auto& own = measurement->get_Capabilities();
    const auto all = calibration->get_capabilities();
    const auto software = all.find("Software");
    auto present = [&](caps::OperatingModeCapabilities code) {
        return own.contains(code) || (software != all.end() && software->second.contains(code));
    };
    // Logs every missing reference, in the order given, and answers whether none is missing.
    auto references_present = [](const std::vector<std::pair<bool, const char*>>& required) {
        bool all_there = true;
        for (const auto& [present_, text] : required) {
            if (!present_) {
                log_debug(text);
                all_there = false;
            }
        }
        return all_there;
    };
    switch (mode) {
    case data::CaptureMode::Cube_Raw:
        if (!present(caps::PROCESSING_CUBE_RAW)) {
            log_debug("RAW not possible, capability not set");
            return false;
        }
        return true;
    case data::CaptureMode::Cube_DarkSubtract:
        if (!present(caps::PROCESSING_CUBE_DARKSUBTRACT)) {
            log_debug("Dark Subtract not possible, capability not set");
            return false;
        }
        return references_present({{dark->get(measurement) != nullptr, "cannot perform dark subtract, no dark set"}});
    case data::CaptureMode::Cube_Reflectance: {
        if (!present(caps::PROCESSING_CUBE_REF)) {
            log_debug("Reflectance not possible, capability not set");
            return false;
        }
        const bool needs_white_dark = present(caps::PROCESSING_REQUIRE_WHITEDARK_REFLECTANCE);
        return references_present({{dark->get(measurement) != nullptr, "cannot perform reflectance, no dark set"},
                                   {white->get(measurement) != nullptr, "cannot perform reflectance, no white set"},
                                   {!needs_white_dark || white_dark->get(measurement) != nullptr,
                                    "cannot perform reflectance, no white's dark set"}});
    }
    case data::CaptureMode::Cube_SpectralRadiance:
        if (!present(caps::PROCESSING_CUBE_SPECTRALRADIANCE)) {
            log_debug("SpRad not possible, capability not set");
            return false;
        }
        // Dark and white are asked for by the measurement's own capabilities only.
        return references_present(
            {{!own.contains(caps::PROCESSING_USE_DARK_SPRADCALIB) || dark->get(measurement) != nullptr,
              "cannot perform spectral radiance, no dark set"},
             {!own.contains(caps::PROCESSING_USE_WHITE_SPRADCALIB) || white->get(measurement) != nullptr,
              "cannot perform spectal radiance, no white set"},
             {sprad->get(measurement) != nullptr, "cannot perform spectal radiance, no sprad set"}});
    case data::CaptureMode::Preview: return true;
    default: return false;
    }
}

}  // namespace halvex::processing
