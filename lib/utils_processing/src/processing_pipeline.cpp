// The processing job behind ProcessingContext::apply, and the attaching of references and identity.
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/profiling_records.hpp>
#include <halvex/data/types/string_data.hpp>
#include <halvex/mods/product.hpp>

#include "add_pan_ratio.hpp"
#include "measurement_verifier.hpp"
#include "processing_context_impl.hpp"

namespace halvex::processing {
namespace processing_pipeline_detail {
// The cube item of a measurement, or null. A product that made no cube leaves the same item (or none) behind; the
// caller holds the earlier item, so a new one can never take its address.
std::shared_ptr<const data::IData> cube_of(const data::Measurement& measurement)
{
    // An absent name and an empty list both read as no cube; otherwise only the first element
    // counts.
    const auto& data = measurement.getData();
    const auto cube = data.find(data::literals::cube_name);
    return cube == data.end() || cube->second.empty() ? nullptr : cube->second.front();
}
}  // namespace processing_pipeline_detail

namespace {

using flag_t = std::pair<bool, std::string>;

// A missing reference gives a false flag, which add_data_vector drops, so only a reference that is
// present and poor leaves its text on the measurement.
flag_t poor(const std::shared_ptr<data::Measurement>& reference, const char* poor_text, const char* none_text)
{
    return reference ? flag_t{reference->getIsPoorMeasurement(), poor_text} : flag_t{false, none_text};
}

// The settings in force, rendered once per process (the store is immutable after it is built).
const std::string& all_settings_string()
{
    // Initialising a function-local static is thread-safe, so jobs that get here together for the
    // first time still share one rendering.
    static const std::string text = common::settings_file::instance("").to_string();
    return text;
}

}  // namespace

bool ProcessingContext::pimpl::apply(const mesu_ptr& measurement, const ProcessingArguments& arguments,
                                     std::string* why) const
{
    // Taken before the job is queued, so the reported processing time includes any wait for a pool
    // thread.
    const auto start = now();
    bool result = false;
    // The pool's refusal after shut-down reaches the caller; the job itself catches everything. The job's reason
    // comes back through the wait.
    std::string reason;
    // The lambda writes to locals of this frame by reference, which is valid only because the call
    // blocks until the job is done. Without the wait, the job could outlive `result` and `reason`.
    common::runSingleOnGlobalThreadPool([&] { result = job(measurement, arguments, start, &reason); }, true);
    // On success the caller's text stays untouched.
    if (!result && why != nullptr) {
        *why = std::move(reason);
    }
    return result;
}

// Stores the texts whose flag is true as one item under `name`. For example, {true, "Poor Dark!"}
// and {false, "No Distance!"} give an item holding the single text "Poor Dark!".
void ProcessingContext::pimpl::add_data_vector(const mesu_ptr& measurement, std::string name,
                                               std::vector<std::pair<bool, std::string>> flags)
{
    std::vector<std::shared_ptr<const data::IData>> texts;
    for (auto& [flagged, text] : flags) {
        if (flagged) {
            texts.push_back(std::make_shared<data::StringData>(std::move(text)));
        }
    }
    // With no flag set no item is added, so readers can take its absence to mean that no reference
    // was marked poor.
    if (!texts.empty()) {
        measurement->addDataElement(name, std::move(texts));
    }
}

// Asks each slot for the reference that fits this measurement and passes the result on untested,
// null included.
void ProcessingContext::pimpl::attach_references(const mesu_ptr& measurement) const
{
    measurement->setDistPtr(distance_calib->get(measurement));
    measurement->setSpradPtr(sprad->get(measurement));
    measurement->setWhitePtr(white->get(measurement));
    measurement->setWhiteDarkPtr(white_dark->get(measurement));
    measurement->setDarkPtr(dark->get(measurement));
    measurement->setCalibFile(calibration->get_calib_file());
}

// Records references and calibration identity without making a cube or a preview. Unlike job, it
// does not look at the override, so only the recalibration argument can replace the ID here.
void ProcessingContext::pimpl::apply_references(const mesu_ptr& measurement, const ProcessingArguments& arguments) const
{
    attach_references(measurement);
    measurement->setFactoryCalibrationDate(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(calibration->getFactoryCalibrationDate()));
    if (arguments.get_allow_recalib()) {
        log_warning(to_wmsg("Processing Context: overwriting ID because new calibration has been registered."),
                    "vurex_libs");
        measurement->setUniqueFactoryFilename(calibration->getUniqueId());
    }
}

// Runs verification, reference lookup, the capability check, the cube, the attaching of
// references, the preview and the identity, in that order. Refusals and exceptions both end as
// false with a reason. Nothing is rolled back: what was changed on the measurement before an
// exception stays changed.
bool ProcessingContext::pimpl::job(mesu_ptr measurement, const ProcessingArguments& arguments,
                                   std::chrono::system_clock::time_point start, std::string* why) const
{
    try {
        const auto mode = arguments.get_capture_mode();
        const bool allow_recalib = arguments.get_allow_recalib();
        // Read once, so that verification and the identity step at the end act on the same value
        // even if the override is switched while the job runs.
        const bool override_active = unlocked_.load();
        if (!measurement_verifier::verify(
                measurement, calibration,
                measurement_verifier::args_for_calibration(mode, override_active, allow_recalib), why)) {
            return false;
        }
        log_debug("apply processing context to measurement " + measurement->getName());
        // These shared pointers keep the references alive while the product works with their raw
        // pointers, even if a slot is given another reference meanwhile.
        const auto dark_ref = dark->get(measurement);
        const auto white_dark_ref = white_dark->get(measurement);
        const auto white_ref = white->get(measurement);
        const auto distance_ref = distance_calib->get(measurement);
        const auto dark_flag = poor(dark_ref, "Poor Dark!", "No Dark!");
        const auto white_dark_flag = poor(white_dark_ref, "Poor White's dark!", "No White's dark!");
        const auto white_flag = poor(white_ref, "Poor White!", "No White!");
        const auto distance_flag = poor(distance_ref, "Poor Distance!", "No Distance!");
        // Both checks come before the first change to the measurement's items, so a refused
        // measurement keeps its earlier settings, flags and cube.
        if (!is_capable(measurement, arguments, why)) {
            log_error(translate("Could not apply processing!"), "vurex_libs");
            return false;
        }
        const auto product = calibration->get_product();
        // Preview mode skips this whole block: settings and poor-reference flags of an earlier
        // processing remain as they are.
        if (mode != data::CaptureMode::Preview) {
            measurement->del_Data(data::literals::processing_settings);
            measurement->addDataElement(data::literals::processing_settings,
                                        {std::make_shared<data::StringData>(all_settings_string())});
            // A flag of an earlier processing would otherwise outlive good references.
            if (mode <= data::CaptureMode::Cube_SpectralRadiance) {
                // The test relies on the order of the enumerators. A cube mode placed after
                // Cube_SpectralRadiance would skip both this clearing and the check for a new cube
                // below.
                measurement->del_Data(data::literals::poor_reference_flag_name);
            }
            // Each case lists flags only for references it hands to the product, so a poor white
            // reference does not mark a raw or dark-subtracted cube.
            std::vector<flag_t> flags;
            // Must be read before the switch. If a second run leaves the cube item of the first in
            // place, the pointers compare equal and the run counts as failed.
            const auto earlier_cube = processing_pipeline_detail::cube_of(*measurement);
            switch (mode) {
            case data::CaptureMode::Cube_Raw:
                product->cubalize_raw(measurement, distance_ref.get());
                flags = {distance_flag};
                break;
            case data::CaptureMode::Cube_DarkSubtract:
                product->cubalize_ds(measurement, dark_ref.get(), distance_ref.get());
                flags = {dark_flag, distance_flag};
                break;
            case data::CaptureMode::Cube_Reflectance:
                product->cubalize_ref(measurement, dark_ref.get(), white_ref.get(), white_dark_ref.get(),
                                      distance_ref.get());
                add_pan_ratio(measurement, white_ref.get());
                flags = {dark_flag, white_flag, white_dark_flag, distance_flag};
                break;
            case data::CaptureMode::Cube_SpectralRadiance:
                // The temporary shared pointer from the spectral-radiance slot lives until the end
                // of this full expression, so its raw pointer is valid throughout the call.
                product->cubalize_sprad(measurement, dark_ref.get(), white_ref.get(), sprad->get(measurement).get(),
                                        distance_ref.get());
                flags = {dark_flag, white_flag, distance_flag};
                break;
            // Other modes make no cube and leave `flags` empty, so no flag item is added for them.
            default: break;
            }
            // A module that returns without a cube (a stand-in, a reference it could not use) is no success.
            if (mode <= data::CaptureMode::Cube_SpectralRadiance) {
                const auto cube = processing_pipeline_detail::cube_of(*measurement);
                if (cube == nullptr || cube == earlier_cube) {
                    // Caught at the end of this function, where the message becomes the reason
                    // given to the caller.
                    throw common::exception_invalid_state(
                        to_wmsg("The product '" + product->get_ProductData()->display_name() + "' made no " +
                                data::CaptureMode::dict2.at(mode) + " cube of measurement '" + measurement->getName() +
                                "'."),
                        1);
                }
            }
            add_data_vector(measurement, data::literals::poor_reference_flag_name, std::move(flags));
        }
        // Also reached in Preview mode, so a measurement without a cube still gets its references.
        attach_references(measurement);
        // An existing preview is kept, even when this run has just made a new cube.
        if (preview.load() && !measurement->hasPreview()) {
            log_debug("calculating preview");
            product->calcPreview(measurement, distance_calib->get(measurement).get());
        }
        measurement->setFactoryCalibrationDate(
            std::chrono::time_point_cast<std::chrono::nanoseconds>(calibration->getFactoryCalibrationDate()));
        // The override takes precedence over recalibration: it replaces the ID and the product
        // data, while recalibration alone replaces only the ID.
        if (override_active) {
            log_warning(to_wmsg("Processing Context: overwriting ID and product data due to FORCE option."),
                        "vurex_libs");
            measurement->setUniqueFactoryFilename(calibration->getUniqueId());
            measurement->setProductData(calibration->getProductData());
        } else if (allow_recalib) {
            log_warning(to_wmsg("Processing Context: overwriting ID because new calibration has been registered."),
                        "vurex_libs");
            measurement->setUniqueFactoryFilename(calibration->getUniqueId());
        }
        const auto end = now();
        // Integer division drops the fraction before the conversion to double: 2,999,999 ns
        // becomes 2 and is logged as "2.000000".
        const auto elapsed_ms = std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count() / 1000000;
        char elapsed[64];
        std::snprintf(elapsed, sizeof elapsed, "%f", static_cast<double>(elapsed_ms));
        log_debug(std::string("Processing took ") + elapsed + " ms");
        measurement->addProfileStep("ProcessingContext", std::chrono::time_point_cast<std::chrono::nanoseconds>(start),
                                    std::chrono::time_point_cast<std::chrono::nanoseconds>(end));
        // Read once per process, so a later change of the setting has no effect. When it is true,
        // which is also the default, this job writes no records itself.
        static const bool profiling_in_worker = common::settings_file::instance("").get<bool>(
            "measurement_profiling_use_worker", true);
        if (!profiling_in_worker) {
            data::writeProfilingRecordsToDisk(measurement->getData());
        }
        return true;
    } catch (...) {
        // Building the text can itself throw. The inner handler keeps that second exception from
        // leaving the catch block, so the logging and the false result still follow.
        if (why != nullptr) {
            try {
                *why = common::reason_of(std::current_exception());
            } catch (...) {
                // Out of memory for the text: the refusal alone.
            }
        }
        common::exception_handler(translate("Unhandled exception during processing."), common::level::error, false,
                                  "vurex_libs");
        return false;
    }
}

}  // namespace halvex::processing
