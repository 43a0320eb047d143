#pragma once
// measurement_verifier: whether a measurement may be combined with a calibration or a reference measurement, by
// calibration identity, serial number and factory calibration date.

#include <memory>
#include <string>

#include <halvex/data/dictionaries.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/factory/fwd.hpp>

namespace halvex::processing {

/// Stateless; every refusal logs its reasons (error "Factory calibration not compatible with measurement!" and the
/// two values that differ).
struct measurement_verifier {
    struct args_t {
        bool check_calibration_id;  ///< equal identities accept at once; different ones refuse
        bool check_serial_number;
        bool check_calibration_date;  ///< at most 24 whole hours apart
    };

    /// A measurement against the processing context's calibration (processing and the capability check): the
    /// identity is not compared for spectral radiance, nor with the override or `allow_recalib`.
    static args_t args_for_calibration(data::CaptureMode::CaptureMode mode, bool override_active, bool allow_recalib);
    /// A measurement against a reference of a slot; the spectral-radiance slot never compares identities.
    static args_t args_for_reference(bool sprad_slot, bool override_active, bool allow_recalib);

    /// `Second` is factory::Calibration or data::Measurement. False for an empty pointer. On a refusal, `why` (when
    /// given) tells the reason in the words of the log.
    template <class First, class Second>
    static bool verify(const std::shared_ptr<First>& first, const std::shared_ptr<Second>& second, args_t args,
                       std::string* why = nullptr);
};

template <>
bool measurement_verifier::verify(const std::shared_ptr<data::Measurement>& first,
                                  const std::shared_ptr<factory::Calibration>& second, args_t args, std::string* why);
template <>
bool measurement_verifier::verify(const std::shared_ptr<data::Measurement>& first,
                                  const std::shared_ptr<data::Measurement>& second, args_t args, std::string* why);

}  // namespace halvex::processing
