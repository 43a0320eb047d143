#pragma once
// LazyLoadMeasurement: a reference measurement read from its file, or from its session file, at first use.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/data/types/session_ref_data.hpp>

namespace halvex::processing {

/// One reference measurement, loaded by the first `mesu()` and kept. Thread-safe: loads are serialised, a caller
/// that comes while another loads waits and gets the same object; a failed load leaves it unloaded for a retry.
class HALVEX_EXPORT LazyLoadMeasurement {
public:
    using callback_t = std::function<void(std::shared_ptr<data::Measurement>)>;
    using ref_type_t = data::SessionFile::RefType;

    /// Already loaded with `measurement`.
    LazyLoadMeasurement(std::shared_ptr<data::Measurement> measurement, const ref_type_t& ref_type);
    /// Reference number `reference.get_index()` (counted over all kinds) of the session file of `reference`.
    LazyLoadMeasurement(data::SessionRefData reference, const ref_type_t& ref_type);
    LazyLoadMeasurement(data::SessionRefData reference, callback_t on_load, const ref_type_t& ref_type);
    /// The measurement file `path` (ending in ".qv3").
    LazyLoadMeasurement(std::filesystem::path path, const ref_type_t& ref_type);
    LazyLoadMeasurement(std::filesystem::path path, callback_t on_load, const ref_type_t& ref_type);
    /// Loaded exactly when `measurement` is not empty.
    LazyLoadMeasurement(std::shared_ptr<data::Measurement> measurement, std::filesystem::path path, callback_t on_load,
                        const ref_type_t& ref_type, bool from_session, std::uint64_t index);
    ~LazyLoadMeasurement();
    LazyLoadMeasurement(const LazyLoadMeasurement&) = delete;
    LazyLoadMeasurement& operator=(const LazyLoadMeasurement&) = delete;

    /// The measurement, loaded on the first call; `on_load` runs with each measurement loaded. Throws
    /// exception_file_not_found "file not found exception" for a measurement file that cannot be opened,
    /// exception_corrupted_calibration "Reference measurement has the wrong type." for a session reference of another
    /// kind than expected (neither being `any`), and the readers' exceptions for damaged data.
    std::shared_ptr<data::Measurement> mesu() const;

    /// The default load callback: does nothing.
    callback_t noop = [](std::shared_ptr<data::Measurement>) {};

    struct pimpl;

private:
    std::unique_ptr<pimpl> impl_;
};

}  // namespace halvex::processing
