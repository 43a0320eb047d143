#pragma once
// MeasurementHolder: one reference slot of a processing context.

#include <functional>
#include <memory>
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/factory/fwd.hpp>

namespace halvex::processing {

/// Answers which reference measurement serves a measurement: the explicit reference when one is set, otherwise the
/// reference the measurement names in its item `ref_name`, loaded through the slot's own cache and accepted by the
/// match callback. Thread-safe: the explicit reference is guarded, and no lock is held while a callback runs (the
/// callbacks take the processing context's lock).
class HALVEX_EXPORT MeasurementHolder {
public:
    using mesu_ptr = std::shared_ptr<data::Measurement>;
    using prepare_t = std::function<bool(mesu_ptr)>;
    using match_t = std::function<bool(mesu_ptr, mesu_ptr)>;

    /// `calibration`'s parent folder is the second place reference files are looked for; it may be empty.
    MeasurementHolder(prepare_t processing_callback, prepare_t post_set_callback, match_t match_callback,
                      std::string ref_name, const data::SessionFile::RefType& ref_type,
                      std::shared_ptr<factory::Calibration> calibration);
    /// As above, with a post-set callback that answers true.
    MeasurementHolder(prepare_t processing_callback, match_t match_callback, std::string ref_name,
                      const data::SessionFile::RefType& ref_type, std::shared_ptr<factory::Calibration> calibration);
    ~MeasurementHolder();
    MeasurementHolder(const MeasurementHolder&) = delete;
    MeasurementHolder& operator=(const MeasurementHolder&) = delete;

    /// Stores a flat copy of `measurement` (items shared, item map its own) as explicit reference, once the
    /// processing callback accepted the copy (`process` true) or without asking it (`process` false). Answers false
    /// and keeps the earlier reference when refused; otherwise answers the post-set callback, the copy stored either
    /// way. Throws exception_invalid_argument for an empty measurement, and whatever a callback throws.
    bool set_explicit(const mesu_ptr& measurement, bool process);
    /// The explicit reference; empty when none is set.
    mesu_ptr get_explicit() const;
    bool has_explicit() const;
    /// False when none is set (no callback asked); otherwise the match callback's answer for `measurement`.
    bool has_explicit(const mesu_ptr& measurement) const;
    void clear_explicit();
    /// The reference serving `measurement`, or empty. A reference that cannot be loaded gives the warning "Could not
    /// load reference." and empty; the next call tries again. Never throws for a failed load.
    mesu_ptr get(const mesu_ptr& measurement) const;

    struct pimpl;

private:
    std::unique_ptr<pimpl> impl_;
};

}  // namespace halvex::processing
