#pragma once
// MeasurementCache: the reference measurements of one kind that measurements name, each read from disk once.

#include <filesystem>
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/data/types/measurement_ref_data.hpp>
#include <halvex/data/types/session_ref_data.hpp>

namespace halvex::processing {

/// References stored as measurement files and references stored in session files, keyed by the items naming them,
/// each loaded at its first `get`. Each of the two maps keeps at most `measurement_cache_size` + 1 entries: before a
/// new registration beyond the limit one entry, drawn at random, is dropped. Thread-safe.
class HALVEX_EXPORT MeasurementCache {
public:
    explicit MeasurementCache(const data::SessionFile::RefType& ref_type);
    ~MeasurementCache();
    MeasurementCache(const MeasurementCache&) = delete;
    MeasurementCache& operator=(const MeasurementCache&) = delete;

    /// Registers the file `<name>.qv3`, looked for first in the reference's own folder (the current directory when
    /// it has none), then in `folder`. False, with nothing registered, for an empty reference, one registered
    /// already, a name that is not a plain file name (debug record; no file is looked at), or a file in neither
    /// place.
    bool announce(const std::shared_ptr<const data::MeasurementRefData>& reference, std::filesystem::path folder);
    /// Registers a reference inside a session file; the file is not looked at now. False for an empty reference,
    /// one registered already, or a path without a session-file extension.
    bool announce(const std::shared_ptr<const data::SessionRefData>& reference);

    /// The registered reference, loaded at the first call; empty when it is not registered (no file is touched).
    /// Throws the load's exceptions (see LazyLoadMeasurement::mesu); the entry then stays for a retry.
    std::shared_ptr<data::Measurement> get(const std::shared_ptr<const data::MeasurementRefData>& reference) const;
    std::shared_ptr<data::Measurement> get(const std::shared_ptr<const data::SessionRefData>& reference) const;

    struct pimpl;

private:
    std::unique_ptr<pimpl> impl_;
};

}  // namespace halvex::processing
