/*
 * Supplies the reference measurement for one slot, either one set explicitly or one that the given
 * measurement names itself. An explicit reference wins and is returned without asking the match
 * callback. Otherwise the item stored under `ref_name` is registered with the cache, loaded
 * through it and handed to the match callback. Setting works on a flat copy: the processing
 * callback may refuse it, then it is stored, then the post-set callback runs. The mutex covers
 * only the swap or copy of the explicit pointer, so callbacks may call back into the holder.
 */
#include <halvex/processing/measurement_holder.hpp>

#include <mutex>
#include <utility>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/file_kinds.hpp>
#include <halvex/common/log.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/measurement_ref_data.hpp>
#include <halvex/data/types/session_ref_data.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/processing/measurement_cache.hpp>

namespace halvex::processing {

struct MeasurementHolder::pimpl {
    // Runs on the copy before it is stored; a false answer leaves the earlier reference in place.
    prepare_t processing_callback;
    // Runs once the copy is stored; its answer becomes the result of set_explicit but does not
    // undo the store.
    prepare_t post_set_callback;
    // Must cope with a null second argument, which get_internal passes when it found no candidate.
    match_t match_callback;
    std::string ref_name;
    mesu_ptr explicit_ref;
    std::shared_ptr<MeasurementCache> cache;
    data::SessionFile::RefType ref_type;
    // May be null; get_internal then offers the cache an empty folder.
    std::shared_ptr<factory::Calibration> calibration;
    // Guards explicit_ref only; never held while a callback or a load runs.
    mutable std::mutex mutex;

    // Hands out a shared pointer, so the caller's reference stays alive even if the slot is
    // cleared or replaced right after.
    mesu_ptr explicit_reference() const
    {
        std::scoped_lock lock(mutex);
        return explicit_ref;
    }

    mesu_ptr get_internal(const mesu_ptr& measurement) const;
};

MeasurementHolder::MeasurementHolder(prepare_t processing_callback, prepare_t post_set_callback, match_t match_callback,
                                     std::string ref_name, const data::SessionFile::RefType& ref_type,
                                     std::shared_ptr<factory::Calibration> calibration)
    : impl_(std::make_unique<pimpl>())
{
    impl_->processing_callback = std::move(processing_callback);
    impl_->post_set_callback = std::move(post_set_callback);
    impl_->match_callback = std::move(match_callback);
    impl_->ref_name = std::move(ref_name);
    impl_->cache = std::make_shared<MeasurementCache>(ref_type);
    impl_->ref_type = ref_type;
    impl_->calibration = std::move(calibration);
}

// Delegates with a post-set callback that accepts everything, so set_explicit answers true
// whenever the copy was stored.
MeasurementHolder::MeasurementHolder(prepare_t processing_callback, match_t match_callback, std::string ref_name,
                                     const data::SessionFile::RefType& ref_type,
                                     std::shared_ptr<factory::Calibration> calibration)
    : MeasurementHolder(
          std::move(processing_callback), [](const mesu_ptr&) { return true; }, std::move(match_callback),
          std::move(ref_name), ref_type, std::move(calibration))
{
}

MeasurementHolder::~MeasurementHolder() = default;

bool MeasurementHolder::set_explicit(const mesu_ptr& measurement, bool process)
{
    if (!measurement) {
        throw common::exception_invalid_argument(std::string("an empty measurement cannot become a reference"), 1);
    }
    // The callbacks change the copy (items added, removed, renamed); the caller's measurement keeps its own map.
    auto copy = measurement->makeFlatCopy(true);
    log_debug("measurement holder: set explicit. call processing callback");
    // With `process` false the processing callback is skipped and the copy is stored as it is.
    const bool accepted = !process || impl_->processing_callback(copy);
    log_debug("ok");
    if (!accepted) {
        return false;
    }
    // Declared outside the locked block, so a large old measurement is never destroyed while the
    // mutex is held.
    mesu_ptr previous;
    {
        std::scoped_lock lock(impl_->mutex);
        previous = std::exchange(impl_->explicit_ref, copy);
    }
    return impl_->post_set_callback(copy);
}

MeasurementHolder::mesu_ptr MeasurementHolder::get_explicit() const
{
    return impl_->explicit_reference();
}

bool MeasurementHolder::has_explicit() const
{
    return impl_->explicit_reference() != nullptr;
}

// Unlike get(), this does ask the match callback, so it can be false for a measurement to which
// get() would still return the explicit reference.
bool MeasurementHolder::has_explicit(const mesu_ptr& measurement) const
{
    auto reference = impl_->explicit_reference();
    return reference && impl_->match_callback(measurement, reference);
}

void MeasurementHolder::clear_explicit()
{
    // Must stay above the lock: locals are destroyed in reverse order, so the mutex is released
    // first and the old reference after it.
    mesu_ptr previous;
    std::scoped_lock lock(impl_->mutex);
    previous = std::exchange(impl_->explicit_ref, nullptr);
}

MeasurementHolder::mesu_ptr MeasurementHolder::get(const mesu_ptr& measurement) const
{
    if (auto reference = impl_->explicit_reference()) {
        return reference;
    }
    if (!measurement) {
        return nullptr;
    }
    // A reference that fails to load, or a callback that throws, costs only the reference: the
    // caller gets null, as if none were named.
    try {
        return impl_->get_internal(measurement);
    } catch (...) {
        common::exception_handler(translate("Could not load reference."), common::level::warning, false, "vurex_libs");
        return nullptr;
    }
}

MeasurementHolder::mesu_ptr MeasurementHolder::pimpl::get_internal(const mesu_ptr& measurement) const
{
    const bool in_session = common::is_session_file(measurement->getContainingFolderPath());
    mesu_ptr candidate;
    const auto& items = measurement->getData();
    // Only the first element counts, even if the item lists several.
    if (const auto item = items.find(ref_name); item != items.end() && !item->second.empty()) {
        const auto& element = item->second.front();
        if (in_session) {
            if (auto reference = std::dynamic_pointer_cast<const data::SessionRefData>(element)) {
                // The answer is ignored because false also means "already registered"; the lookup
                // below settles whether there is an entry.
                cache->announce(reference);
                candidate = cache->get(reference);
            }
        } else if (auto reference = std::dynamic_pointer_cast<const data::MeasurementRefData>(element)) {
            // Second place to search: the cache tries the reference's own folder first, then the
            // one holding the calibration.
            const std::filesystem::path folder = calibration ? calibration->path().parent_path() : "";
            cache->announce(reference, folder);
            candidate = cache->get(reference);
        }
    }
    // The callback runs for a null candidate too, though the result is then null whatever it
    // answers.
    return match_callback(measurement, candidate) ? candidate : nullptr;
}

}  // namespace halvex::processing
