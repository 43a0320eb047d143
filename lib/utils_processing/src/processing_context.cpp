/*
 * Ties a factory calibration to five reference slots and processes measurements with them. The
 * public methods forward to the private implementation, which owns the slots, the current
 * arguments, the preview flag and a counter of reference changes. A reference set by the user
 * passes the capability test, then the comparison with the calibration, then the preparation done
 * by the slot's callback. Processing and capability checks each work on a snapshot of the
 * arguments taken at the call. The unlocked flag is the exception to this per-context state: the
 * whole process shares it, and it loosens the comparison.
 */
#include <halvex/processing/processing_context.hpp>

#include <system_error>
#include <utility>

#include <halvex/common/force_unlock.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/one_time_code_settings.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/mods/product.hpp>

#include "measurement_verifier.hpp"
#include "processing_context_impl.hpp"
#include "session_file_registry.hpp"

namespace halvex::processing {

namespace caps = data::OperatingModeCapabilities;
using RefType = data::SessionFile::RefType;

// Static, so an unlock reaches contexts that already exist as well as later ones.
std::atomic<bool> ProcessingContext::pimpl::unlocked_{false};

namespace processing_context_detail {
namespace {
// The slots' kinds; white's dark is prepared as a dark.
constexpr reference_kind white_kind{"white", caps::PROCESSING_SET_WHITE,
                                    "This measurement cannot be used for white reference in calibration."};
// Declared before the white's dark kind, which borrows its refusal text.
constexpr reference_kind dark_kind{"dark", caps::PROCESSING_SET_DARK,
                                   "This measurement cannot be used for dark reference in calibration."};
// Asks for the same capability as the dark, so a product that takes one takes the other.
constexpr reference_kind white_dark_kind{"white's dark", caps::PROCESSING_SET_DARK, dark_kind.refusal};
// The last value marks the slot as spectral radiance, for which set_slot leaves out the comparison
// of calibration ids.
constexpr reference_kind sprad_kind{"spectral radiance", caps::PROCESSING_SET_SPRADCALIB,
                                    "This measurement cannot be used for spectral radiance reference in calibration.",
                                    true};
constexpr reference_kind distance_kind{"distance", caps::PROCESSING_SET_DISTANCECALIB,
                                       "this measurement cannot be used as distance reference in calibration."};
}  // namespace
}  // namespace processing_context_detail

// Needs a non-null calibration, which is dereferenced at once. The slots' callbacks capture
// `this`, so they must not be called after this object is gone. With `load_sprad` the spectral
// radiance reference lying beside the calibration is set as well, if the product supports it.
ProcessingContext::pimpl::pimpl(std::shared_ptr<factory::Calibration> calib, bool load_sprad)
{
    log_debug("Creating processing context from calibration");
    // Comes before everything else: the parameter is empty afterwards, and all that follows reads
    // the member.
    calibration = std::move(calib);
    const auto product = calibration->get_product()->get_ProductData();
    log_info(wformat(translate("Processing context loaded {1}, serial number is '{2}'.")) %
                 to_wstr_replacing(product->display_name()) % to_wstr_replacing(product->serial_number()),
             "vurex_libs");

    // Builds one processing callback per reference type. The inner lambda copies the type, flag
    // and text pointers, because the outer call's parameters are gone by the time a slot invokes
    // it.
    auto process = [this](data::CalibrationType::CalibrationType type, bool with_distance, const char* prefix,
                          const char* refusal) {
        return [=, this](mesu_ptr reference) { return prepare(reference, type, with_distance, prefix, refusal); };
    };
    const auto white_cb = process(data::CalibrationType::White, true, "white__",
                                  processing_context_detail::white_kind.refusal);
    const auto dark_cb = process(data::CalibrationType::Dark, true, "dark__",
                                 processing_context_detail::dark_kind.refusal);
    const auto sprad_cb = process(data::CalibrationType::SpectralRadiance, true, "sprad__",
                                  processing_context_detail::sprad_kind.refusal);
    // The distance reference is prepared with `with_distance` false, unlike the other types.
    const auto distance_cb = process(data::CalibrationType::Distance, false, "dist__",
                                     processing_context_detail::distance_kind.refusal);
    white = std::make_shared<MeasurementHolder>(white_cb, match(false), data::literals::white_ref_name, RefType::white,
                                                calibration);
    dark = std::make_shared<MeasurementHolder>(dark_cb, match(false), data::literals::dark_ref_name, RefType::dark,
                                               calibration);
    // Reuses the dark's callback but has its own item name and reference type, so measurements can
    // name a separate dark for the white.
    white_dark = std::make_shared<MeasurementHolder>(dark_cb, match(false), data::literals::white_dark_ref_name,
                                                     RefType::white_dark, calibration);
    sprad = std::make_shared<MeasurementHolder>(sprad_cb, match(true), data::literals::spectralradiance_calib_ref_name,
                                                RefType::spectral_radiance, calibration);
    // The one slot with a post-set callback of its own. The holder calls it after storing the new
    // distance reference and with its mutex free, so prepare_again can already read that reference
    // from the slot.
    distance_calib = std::make_shared<MeasurementHolder>(
        distance_cb, [this](const mesu_ptr&) { return prepare_again(); }, match(false),
        data::literals::distance_calib_reference_name, RefType::distance, calibration);

    if (!load_sprad) {
        return;
    }
    const auto internal = calibration->get_capabilities().at("Internal");
    // A product without this capability is no error; the slot simply stays empty.
    if (!internal.contains(caps::PROCESSING_CUBE_SPECTRALRADIANCE)) {
        return;
    }
    const auto path = calibration->path().parent_path() / "SpRad.qv3";
    // A missing file is logged but does not stop construction, so callers must expect an empty
    // spectral radiance slot.
    if (!std::filesystem::exists(std::filesystem::status(path))) {
        log_error("Could not load SPrad when creating ProcessingContext. File not found.");
        return;
    }
    // Not counted in the fingerprint, and the capability to set one is not asked: the calibration brings it.
    sprad->set_explicit(std::make_shared<data::Measurement>(path.string(), true), true);
}

// Releases the slots before the calibration they share, in an order that does not depend on how
// the members are declared.
ProcessingContext::pimpl::~pimpl()
{
    distance_calib.reset();
    sprad.reset();
    dark.reset();
    white_dark.reset();
    white.reset();
    session_file.reset();
    calibration.reset();
}

// Returns a copy made under the lock, so a caller keeps a matching pair of mode and flag even if
// another thread sets new arguments meanwhile.
ProcessingArguments ProcessingContext::pimpl::get_arguments() const
{
    std::scoped_lock lock(arguments_mutex_);
    return arguments_;
}

void ProcessingContext::pimpl::set_arguments(const ProcessingArguments& value)
{
    // Assignment replaces the record inside the object, so it must not overlap with the copy in
    // get_arguments.
    std::scoped_lock lock(arguments_mutex_);
    arguments_ = value;
}

// Tests capability, then compatibility, then lets the slot prepare and store the copy; the first
// failure ends it and the slot keeps what it held. `why` may be null and is written only on a
// refusal.
bool ProcessingContext::pimpl::set_slot(const holder_ptr& slot, const reference_kind& kind, const mesu_ptr& measurement,
                                        std::string* why)
{
    // The "Internal" mode decides, whatever the measurement's own mode.
    if (!calibration->get_capabilities().at("Internal").contains(kind.needed)) {
        if (why != nullptr) {
            *why = "The product '" + product_name() + "' takes no " + kind.name +
                   " reference: its calibration's mode Internal does not list " + caps::dict2.at(kind.needed) + ".";
        }
        return false;
    }
    // Counted before the remaining checks, so an attempt refused below also changes the
    // fingerprint, while one stopped by the capability test does not.
    ++ref_fingerprint;
    // An explicit reference serves every measurement without its match callback, and the module prepares a frame of
    // another camera without complaint (resized, or read in part): so the rules of the match callbacks apply here,
    // against the calibration, before the module sees it.
    const auto args = measurement_verifier::args_for_reference(kind.spectral_radiance, unlocked_.load(),
                                                               get_arguments().get_allow_recalib());
    // Also catches a null measurement, which set_explicit would answer with an exception.
    if (!measurement_verifier::verify(measurement, calibration, args, why)) {
        return false;
    }
    // A false answer is the processing callback's: the post-set callbacks answer true.
    if (slot->set_explicit(measurement, true)) {
        return true;
    }
    // The callback reports only yes or no, so the reason given is the fixed text of the slot's
    // kind.
    if (why != nullptr) {
        *why = kind.refusal;
    }
    return false;
}

std::string ProcessingContext::pimpl::product_name() const
{
    return calibration->get_product()->get_ProductData()->display_name();
}

// The setters without a `why` parameter run the same checks as those with one; the reason then
// reaches only the log, where the failing step writes one.
bool ProcessingContext::pimpl::set_white(mesu_ptr measurement)
{
    return set_slot(white, processing_context_detail::white_kind, measurement, nullptr);
}

bool ProcessingContext::pimpl::set_dark(mesu_ptr measurement)
{
    return set_slot(dark, processing_context_detail::dark_kind, measurement, nullptr);
}

bool ProcessingContext::pimpl::set_whiteDark(mesu_ptr measurement)
{
    return set_slot(white_dark, processing_context_detail::white_dark_kind, measurement, nullptr);
}

bool ProcessingContext::pimpl::set_sprad(mesu_ptr measurement)
{
    return set_slot(sprad, processing_context_detail::sprad_kind, measurement, nullptr);
}

bool ProcessingContext::pimpl::set_distance_calib(mesu_ptr measurement)
{
    return set_slot(distance_calib, processing_context_detail::distance_kind, measurement, nullptr);
}

namespace {
// Without a measurement only the explicit reference can be returned; with one, the slot may fall
// back on the reference the measurement names.
ProcessingContext::mesu_ptr slot_get(const MeasurementHolder& slot, const ProcessingContext::mesu_ptr& measurement)
{
    return measurement ? slot.get(measurement) : slot.get_explicit();
}

// Counted also when the slot holds nothing.
void clear_slot(ProcessingContext::pimpl& impl, MeasurementHolder& slot)
{
    // Raised before the slot is emptied, so whoever sees the slot cleared by this call can also
    // see the new count.
    ++impl.ref_fingerprint;
    slot.clear_explicit();
}
}  // namespace

// Contexts made here always try to load the calibration's own spectral radiance reference.
ProcessingContext::ProcessingContext(std::shared_ptr<factory::Calibration> calibration)
    : impl_(std::make_unique<pimpl>(std::move(calibration), true))
{
    log_debug("Processing Context created");
}

ProcessingContext::~ProcessingContext() = default;

void ProcessingContext::set_arguments(const ProcessingArguments& arguments)
{
    impl_->set_arguments(arguments);
}

// The result is a detached copy: changing it has no effect on the context until it is passed to
// set_arguments.
std::shared_ptr<ProcessingArguments> ProcessingContext::get_arguments() const
{
    return std::make_shared<ProcessingArguments>(impl_->get_arguments());
}

bool ProcessingContext::set_white(mesu_ptr measurement)
{
    return impl_->set_white(std::move(measurement));
}
bool ProcessingContext::set_whiteDark(mesu_ptr measurement)
{
    return impl_->set_whiteDark(std::move(measurement));
}
bool ProcessingContext::set_dark(mesu_ptr measurement)
{
    return impl_->set_dark(std::move(measurement));
}
bool ProcessingContext::set_sprad(mesu_ptr measurement)
{
    return impl_->set_sprad(std::move(measurement));
}
bool ProcessingContext::set_distance_calib(mesu_ptr measurement)
{
    return impl_->set_distance_calib(std::move(measurement));
}
// These overloads go straight to set_slot to pass on the caller's string, which keeps its old
// content when the reference is accepted.
bool ProcessingContext::set_white(mesu_ptr measurement, std::string& why)
{
    return impl_->set_slot(impl_->white, processing_context_detail::white_kind, measurement, &why);
}
bool ProcessingContext::set_whiteDark(mesu_ptr measurement, std::string& why)
{
    return impl_->set_slot(impl_->white_dark, processing_context_detail::white_dark_kind, measurement, &why);
}
bool ProcessingContext::set_dark(mesu_ptr measurement, std::string& why)
{
    return impl_->set_slot(impl_->dark, processing_context_detail::dark_kind, measurement, &why);
}
bool ProcessingContext::set_sprad(mesu_ptr measurement, std::string& why)
{
    return impl_->set_slot(impl_->sprad, processing_context_detail::sprad_kind, measurement, &why);
}
bool ProcessingContext::set_distance_calib(mesu_ptr measurement, std::string& why)
{
    return impl_->set_slot(impl_->distance_calib, processing_context_detail::distance_kind, measurement, &why);
}

// A null measurement is allowed in these getters and asks for the explicit reference alone. Null
// comes back when there is no reference, or when the one the measurement names fails to load or
// match.
ProcessingContext::mesu_ptr ProcessingContext::get_white(mesu_ptr m) const
{
    return slot_get(*impl_->white, m);
}
ProcessingContext::mesu_ptr ProcessingContext::get_whiteDark(mesu_ptr m) const
{
    return slot_get(*impl_->white_dark, m);
}
ProcessingContext::mesu_ptr ProcessingContext::get_dark(mesu_ptr m) const
{
    return slot_get(*impl_->dark, m);
}
ProcessingContext::mesu_ptr ProcessingContext::get_sprad(mesu_ptr m) const
{
    return slot_get(*impl_->sprad, m);
}
ProcessingContext::mesu_ptr ProcessingContext::get_distance_calib(mesu_ptr m) const
{
    return slot_get(*impl_->distance_calib, m);
}

// Clearing removes only the explicit reference; afterwards the slot again serves whatever
// reference a measurement names itself.
void ProcessingContext::clear_white()
{
    clear_slot(*impl_, *impl_->white);
}
void ProcessingContext::clear_whiteDark()
{
    clear_slot(*impl_, *impl_->white_dark);
}
void ProcessingContext::clear_dark()
{
    clear_slot(*impl_, *impl_->dark);
}
void ProcessingContext::clear_sprad()
{
    clear_slot(*impl_, *impl_->sprad);
}
void ProcessingContext::clear_distance_calib()
{
    clear_slot(*impl_, *impl_->distance_calib);
}

// These queries see explicit references only, so false does not mean that the matching getter
// finds nothing for a given measurement.
bool ProcessingContext::has_white() const
{
    return impl_->white->has_explicit();
}
bool ProcessingContext::has_whiteDark() const
{
    return impl_->white_dark->has_explicit();
}
bool ProcessingContext::has_dark() const
{
    return impl_->dark->has_explicit();
}
bool ProcessingContext::has_sprad() const
{
    return impl_->sprad->has_explicit();
}
bool ProcessingContext::has_distance_calib() const
{
    return impl_->distance_calib->has_explicit();
}

// The arguments are copied once at the call, so set_arguments on another thread affects the next
// call and not this one.
bool ProcessingContext::apply(mesu_ptr measurement) const
{
    return impl_->apply(measurement, impl_->get_arguments());
}

bool ProcessingContext::apply(mesu_ptr measurement, std::string& why) const
{
    return impl_->apply(measurement, impl_->get_arguments(), &why);
}

void ProcessingContext::apply_references(mesu_ptr measurement) const
{
    impl_->apply_references(measurement, impl_->get_arguments());
}

bool ProcessingContext::is_capable(mesu_ptr measurement) const
{
    return impl_->is_capable(measurement, impl_->get_arguments());
}

// Judges by the arguments passed in and leaves the stored ones alone, so a caller can try a mode
// without changing the context.
bool ProcessingContext::is_capable(mesu_ptr measurement, ProcessingArguments arguments) const
{
    return impl_->is_capable(measurement, arguments);
}

void ProcessingContext::set_preview(bool preview)
{
    impl_->preview.store(preview);
}
bool ProcessingContext::get_preview() const
{
    return impl_->preview.load();
}
std::string ProcessingContext::get_calib_id() const
{
    return impl_->calibration->getUniqueId();
}
// Meant for comparing two readings: a different value says that a setter or clear method ran in
// between, not that a slot's content really changed.
std::uint64_t ProcessingContext::get_ref_fingerprint() const
{
    return impl_->ref_fingerprint.load();
}

// The weak pointer keeps no session file open; the caller must lock it and be ready for it to have
// expired.
std::optional<std::weak_ptr<data::SessionFile>>
ProcessingContext::get_session_file_instance(const std::filesystem::path& path)
{
    return detail::session_file_registry::get_instance().find(path);
}

bool ProcessingContext::is_unlocked()
{
    return pimpl::unlocked_.load();
}

// Uses the system clock; the overload below takes the clock as a parameter, so the time the code
// is checked against can be supplied.
bool ProcessingContext::unlock_force(std::uint32_t code)
{
    return unlock_force(code, common::system_seconds);
}

bool ProcessingContext::unlock_force(std::uint32_t code, const common::seconds_clock& clock)
{
    // One limit for this unlock in the process; the other unlocks count their own refusals.
    static common::code_attempt_limit attempts;
    // Receives the process-wide flag itself, which set_slot reads anew at each call, so existing
    // contexts need no notice of an unlock.
    return common::unlock_force_option(pimpl::unlocked_, attempts,
                                       common::literals_settings_file::processing_force_seed_file, code, clock,
                                       "ProcessingContext");
}

}  // namespace halvex::processing
