// Whether a measurement can be processed in a capture mode with the capabilities and references that apply to it.
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <halvex/common/log.hpp>
#include <halvex/data/measurement.hpp>

#include "measurement_verifier.hpp"
#include "processing_context_impl.hpp"

namespace halvex::processing {

namespace caps = data::OperatingModeCapabilities;

// Answers in stages, each ending the check on refusal: the calibration must fit the measurement,
// the mode's capability must be listed, then the references the mode needs must be set. `why` may
// be null; the refusals written here fill it only when it is given, and a positive answer from
// these stages leaves it alone.
bool ProcessingContext::pimpl::is_capable(const mesu_ptr& measurement, const ProcessingArguments& arguments,
                                          std::string* why) const
{
    // An unlocked context skips every later stage, including the reference checks, so true does
    // not mean here that a dark or white is set.
    if (unlocked_.load()) {
        return true;
    }
    const auto mode = arguments.get_capture_mode();
    if (!measurement_verifier::verify(
            measurement, calibration,
            measurement_verifier::args_for_calibration(mode, false, arguments.get_allow_recalib()), why)) {
        return false;
    }
    const auto& own = measurement->get_Capabilities();
    // Held in a local because `software` is an iterator into it and the lambdas below keep using
    // that iterator.
    const auto all = calibration->get_capabilities();
    const auto software = all.find("Software");
    // A mode without an entry in the table still gets a readable name, its number after "capture
    // mode".
    const auto mode_name = [&] {
        const auto name = data::CaptureMode::dict2.find(mode);
        return name != data::CaptureMode::dict2.end() ? name->second : "capture mode " + std::to_string(mode);
    };
    // Either source is enough. When the calibration has no "Software" entry, only the
    // measurement's own capabilities count.
    auto present = [&](caps::OperatingModeCapabilities code) {
        return own.contains(code) || (software != all.end() && software->second.contains(code));
    };
    // Logs `text` when the capability is missing; the refusal names the product and the capability.
    auto offered = [&](caps::OperatingModeCapabilities code, const char* text) {
        if (present(code)) {
            return true;
        }
        log_debug(text);
        if (why != nullptr) {
            *why = "The product '" + product_name() + "' offers no " + mode_name() +
                   " cube: neither the measurement nor its calibration's mode Software lists " + caps::dict2.at(code) +
                   ".";
        }
        return false;
    };
    // Logs every missing reference, in the order given, and answers whether none is missing; the refusal names
    // them all.
    auto references_present = [&](const std::vector<std::tuple<bool, const char*, const char*>>& required) {
        // Names are collected instead of stopping at the first gap, so with dark and white both
        // unset the refusal reads "dark, white".
        std::string missing;
        for (const auto& [there, text, name] : required) {
            if (!there) {
                log_debug(text);
                missing += (missing.empty() ? "" : ", ") + std::string(name);
            }
        }
        if (!missing.empty() && why != nullptr) {
            *why = mode_name() + " needs references that are not set: " + missing + ".";
        }
        return missing.empty();
    };
    switch (mode) {
    // Raw needs the capability alone; no reference is looked up.
    case data::CaptureMode::Cube_Raw: return offered(caps::PROCESSING_CUBE_RAW, "RAW not possible, capability not set");
    case data::CaptureMode::Cube_DarkSubtract:
        // The short circuit matters: without the capability no reference is checked, so `why`
        // keeps the capability refusal instead of being overwritten.
        return offered(caps::PROCESSING_CUBE_DARKSUBTRACT, "Dark Subtract not possible, capability not set") &&
               references_present(
                   {{dark->get(measurement) != nullptr, "cannot perform dark subtract, no dark set", "dark"}});
    case data::CaptureMode::Cube_Reflectance: {
        if (!offered(caps::PROCESSING_CUBE_REF, "Reflectance not possible, capability not set")) {
            return false;
        }
        // The white's dark is required only when this capability is present, in the measurement or
        // in the calibration. Otherwise its entry counts as there without a lookup, and its
        // absence is neither logged nor named.
        const bool needs_white_dark = present(caps::PROCESSING_REQUIRE_WHITEDARK_REFLECTANCE);
        return references_present(
            {{dark->get(measurement) != nullptr, "cannot perform reflectance, no dark set", "dark"},
             {white->get(measurement) != nullptr, "cannot perform reflectance, no white set", "white"},
             {!needs_white_dark || white_dark->get(measurement) != nullptr,
              "cannot perform reflectance, no white's dark set", "white's dark"}});
    }
    // The spectral radiance reference is required in any case. A measurement that lists neither
    // the dark nor the white capability passes with that one reference alone.
    case data::CaptureMode::Cube_SpectralRadiance:
        if (!offered(caps::PROCESSING_CUBE_SPECTRALRADIANCE, "SpRad not possible, capability not set")) {
            return false;
        }
        // Dark and white are asked for by the measurement's own capabilities only.
        return references_present(
            {{!own.contains(caps::PROCESSING_USE_DARK_SPRADCALIB) || dark->get(measurement) != nullptr,
              "cannot perform spectral radiance, no dark set", "dark"},
             {!own.contains(caps::PROCESSING_USE_WHITE_SPRADCALIB) || white->get(measurement) != nullptr,
              "cannot perform spectal radiance, no white set", "white"},
             {sprad->get(measurement) != nullptr, "cannot perform spectal radiance, no sprad set",
              "spectral radiance"}});
    // Preview needs no capability and no reference, but it has still passed the calibration check
    // above.
    case data::CaptureMode::Preview: return true;
    default:
        if (why != nullptr) {
            *why = "The processing context makes no " + mode_name() + " cube.";
        }
        return false;
    }
}

}  // namespace halvex::processing
