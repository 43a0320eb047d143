// The callbacks a processing context hands to its slots: preparing a new reference through the camera-line module,
// preparing the explicit references again after a new distance calibration, and matching references to measurements.
#include <chrono>
#include <string>

#include <halvex/common/log.hpp>
#include <halvex/common/processing_pool.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/mods/product.hpp>

#include "measurement_verifier.hpp"
#include "processing_context_impl.hpp"

namespace halvex::processing {

bool ProcessingContext::pimpl::prepare(const mesu_ptr& reference, data::CalibrationType::CalibrationType type,
                                       bool with_distance, const char* prefix, const char* refusal)
{
    // Two preparations of one context never run at once. The pool job takes no context lock, and its exception
    // reaches this thread through the wait; the lock is released on the way out.
    std::scoped_lock lock(mutex);
    const mesu_ptr distance = with_distance ? distance_calib->get(reference) : nullptr;
    const auto product = calibration->get_product();
    bool result = false;
    mesu_ptr target = reference;
    common::runSingleOnThreadPool([&] { result = product->processCalibration(target, type, distance.get()); },
                                  delvane_common::getProcessingThreadPool(), true);
    if (!result) {
        log_error(translate(refusal), "vurex_libs");
    }
    const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    reference->setName(prefix + std::to_string(now_ns));
    reference->setPath("Calibration");
    return result;
}

bool ProcessingContext::pimpl::prepare_again()
{
    std::scoped_lock lock(mutex);
    for (const auto& slot : {white, dark, white_dark, sprad}) {
        if (auto reference = slot->get_explicit()) {
            slot->set_explicit(reference, true);
        }
    }
    return true;
}

MeasurementHolder::match_t ProcessingContext::pimpl::match(bool sprad_slot) const
{
    // Chosen once, when the slot is made: slots made while the override is on accept everything.
    if (unlocked_.load()) {
        return [](const mesu_ptr&, const mesu_ptr&) {
            log_debug("noop validation");
            return true;
        };
    }
    return [this, sprad_slot](const mesu_ptr& measurement, const mesu_ptr& reference) {
        if (!measurement || !reference) {
            return false;
        }
        const auto args = measurement_verifier::args_for_reference(sprad_slot, unlocked_.load(),
                                                                   get_arguments().get_allow_recalib());
        return measurement_verifier::verify(measurement, reference, args);
    };
}

}  // namespace halvex::processing
