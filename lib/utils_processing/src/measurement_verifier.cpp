/*
 * Decides whether a measurement fits a calibration or a reference measurement. Either party is
 * first reduced to the same three values (calibration id, serial number, calibration date), so one
 * set of rules serves both pairings. The `args_for_*` methods choose which values count, and
 * verify_identities applies them in a fixed order, stopping at the first decision. A refusal
 * between two present parties is logged and, when `why` is given, also told to the caller in one
 * untranslated line.
 */
#include "measurement_verifier.hpp"

#include <chrono>
#include <cstdint>
#include <string>

#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/factory/calibration.hpp>

namespace halvex::processing {
namespace measurement_verifier_detail {
namespace {

// What is compared of either party.
struct identity_t {
    std::string id;
    std::string serial;
    // Must be in nanoseconds for both parties, since dates_match subtracts the two directly.
    std::int64_t date_ns;
};

// Missing product data gives an empty serial, so two parties without product data count as having
// equal serials.
std::string serial_of(const std::shared_ptr<const data::ProductData>& product)
{
    return product ? product->serial_number() : std::string();
}

identity_t identity(const data::Measurement& m)
{
    return {m.getUniqueFactoryFilename(), serial_of(m.getProductData()),
            m.getFactoryCalibrationDate().time_since_epoch().count()};
}

identity_t identity(const factory::Calibration& c)
{
    // Converted explicitly because dates_match divides by nanoseconds per hour.
    const auto date = std::chrono::time_point_cast<std::chrono::nanoseconds>(c.getFactoryCalibrationDate());
    return {c.getUniqueId(), serial_of(c.getProductData()), date.time_since_epoch().count()};
}

// Kept untranslated: the log translates it when writing, while `why` receives it as it stands.
const std::string not_compatible = "Factory calibration not compatible with measurement!";

void log_not_compatible()
{
    log_error(translate(not_compatible), "vurex_libs");
}

// The refusal's reason for the caller, when one is asked for: the logged texts in one line.
void refuse(std::string* why, const std::string& details)
{
    if (why != nullptr) {
        *why = not_compatible + " " + details;
    }
}

bool serial_numbers_match(const identity_t& first, const identity_t& second, std::string* why)
{
    if (first.serial == second.serial) {
        return true;
    }
    log_not_compatible();
    log_error(wformat(translate("Measurement's serial number is '{1}'.")) % to_wstr_replacing(first.serial),
              "vurex_libs");
    log_error(wformat(translate("Calibration's serial number '{1}'.")) % to_wstr_replacing(second.serial),
              "vurex_libs");
    refuse(why, "Measurement's serial number is '" + first.serial + "'. Calibration's serial number '" + second.serial +
                    "'.");
    return false;
}

// The sign only tells which date is later, so both directions are treated alike. Dates 25 h apart
// with the second one later give -25, which is refused and reported as "25 hours apart".
bool dates_match(const identity_t& first, const identity_t& second, std::string* why)
{
    constexpr std::int64_t ns_per_hour = 3'600'000'000'000;
    // Whole hours, truncated toward zero: 24 h 59 min still passes.
    const std::int64_t hours = (first.date_ns - second.date_ns) / ns_per_hour;
    if (hours >= -24 && hours <= 24) {
        return true;
    }
    log_not_compatible();
    log_debug("mesu (timestamp): " + std::to_string(first.date_ns));
    log_debug("factory (timestamp): " + std::to_string(second.date_ns));
    refuse(why, "The factory calibration dates lie " + std::to_string(hours < 0 ? -hours : hours) +
                    " hours apart, more than 24.");
    return false;
}

bool verify_identities(const identity_t& first, const identity_t& second, measurement_verifier::args_t args,
                       std::string* why)
{
    // Without an id on both sides neither ids nor dates are compared; only the serial number can
    // still refuse.
    if (first.id.empty() || second.id.empty()) {
        return !args.check_serial_number || serial_numbers_match(first, second, why);
    }
    // The id settles the matter both ways when it is checked: equal ids accept even if serials or
    // dates differ, and those are compared further down only when the id check is off.
    if (args.check_calibration_id) {
        if (first.id == second.id) {
            return true;
        }
        log_not_compatible();
        log_debug(wformat(translate("Measurement's calibration ID is '{1}'.")) % to_wstr_replacing(first.id),
                  "vurex_libs");
        log_debug(wformat(translate("Calibration's ID is '{1}'.")) % to_wstr_replacing(second.id), "vurex_libs");
        refuse(why, "Measurement's calibration ID is '" + first.id + "'. Calibration's ID is '" + second.id + "'.");
        return false;
    }
    if (args.check_serial_number && !serial_numbers_match(first, second, why)) {
        return false;
    }
    return !args.check_calibration_date || dates_match(first, second, why);
}

// Both parties present, else the refusal says which is missing.
template <class Second>
bool verify_pair(const std::shared_ptr<data::Measurement>& first, const std::shared_ptr<Second>& second,
                 measurement_verifier::args_t args, std::string* why)
{
    // The pointers are tested before identity() dereferences them. If both are null, the missing
    // measurement is the one reported.
    if (first && second) {
        return verify_identities(identity(*first), identity(*second), args, why);
    }
    if (why != nullptr) {
        *why = first ? "There is nothing to compare the measurement with." : "There is no measurement.";
    }
    return false;
}

}  // namespace
}  // namespace measurement_verifier_detail

// The braces fill id, serial and date in that order. Spectral radiance without override or
// recalibration gives {false, true, true}. With the override all three are false, and then any two
// present parties pass.
measurement_verifier::args_t measurement_verifier::args_for_calibration(data::CaptureMode::CaptureMode mode,
                                                                        bool override_active, bool allow_recalib)
{
    return {!override_active && !allow_recalib && mode != data::CaptureMode::Cube_SpectralRadiance, !override_active,
            !override_active && !allow_recalib};
}

// `allow_recalib` alone gives {false, true, false}: a recalibrated device may have a new id and
// date, but the serial number must still agree.
measurement_verifier::args_t measurement_verifier::args_for_reference(bool sprad_slot, bool override_active,
                                                                      bool allow_recalib)
{
    return {!sprad_slot && !override_active && !allow_recalib, !override_active, !override_active && !allow_recalib};
}

// The pairings are explicit specialisations because the shared template is local to this file; a
// pairing of other types needs its own specialisation here and a declaration in the header.
template <>
bool measurement_verifier::verify(const std::shared_ptr<data::Measurement>& first,
                                  const std::shared_ptr<factory::Calibration>& second, args_t args, std::string* why)
{
    return measurement_verifier_detail::verify_pair(first, second, args, why);
}

// The reference measurement takes the second place, so messages that speak of the "Calibration's"
// id or serial mean the reference's values here.
template <>
bool measurement_verifier::verify(const std::shared_ptr<data::Measurement>& first,
                                  const std::shared_ptr<data::Measurement>& second, args_t args, std::string* why)
{
    return measurement_verifier_detail::verify_pair(first, second, args, why);
}

}  // namespace halvex::processing
