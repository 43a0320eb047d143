#pragma once
// The state of a cube exporter and the steps its two writers share. Every member function runs with `mutex` held,
// except where it says otherwise.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <halvex/common/owned_threads.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/data/types/measurement_ref_data.hpp>
#include <halvex/data/types/session_ref_data.hpp>
#include <halvex/processing/cube_exporter.hpp>
#include <halvex/processing/measurement_cache.hpp>
#include <halvex/processing/viewer.hpp>

#include "replacing_file.hpp"

namespace halvex::processing {

namespace utils {
/// The first element of item `name` when it is a MeasurementRefData; null otherwise.
std::shared_ptr<const data::MeasurementRefData> get_ref_data(const data::Measurement* measurement,
                                                             const std::string& name);
/// The first element of item `name` when it is a SessionRefData; null otherwise.
std::shared_ptr<const data::SessionRefData> get_session_ref_data(const data::Measurement* measurement,
                                                                 const std::string& name);
/// Keeps the elements of persistence 0, and of 1 with `full_export`; items left empty are gone.
void applyExportTrim(data::Measurement& measurement, bool full_export);
/// Creates `folder` with its missing parents unless it is a directory. Throws exception_filesystem when it cannot.
void create_folder(const std::filesystem::path& folder);
/// Gives `copy` the calibration stored in the session file `source` was read from, unless it carries one. Throws
/// what reading the session file throws.
void attach_session_calibration(data::Measurement& copy, const data::Measurement& source);
/// The viewer of session thumbnails: no plug-in, no pan-sharpening; made on first use, once per process.
const Viewer& thumbnail_viewer();
}  // namespace utils

struct CubeExporter::pimpl {
    using RefType = data::SessionFile::RefType;

    /// How a measurement records and holds one kind of reference.
    struct ReferenceDetails {
        std::string item_name;
        std::function<std::shared_ptr<data::Measurement>(const data::Measurement&)> get_reference;
        std::function<void(data::Measurement&, std::shared_ptr<data::Measurement>)> set_reference;
    };

    /// What a session file was started with: its references and the exposure of each camera item.
    struct reference_state_t {
        std::map<RefType, std::string> reference_texts;
        std::map<RefType, const data::Measurement*> reference_ptrs;
        std::map<std::string, double> integration_times;
        std::map<std::string, double> gains;
        std::map<std::string, std::uint8_t> bit_depths;

        /// `this` is the stored state. Integration times and gains within 1e-5 are equal; names on one side only do
        /// not count. Throws exception_enum_not_handled for a reference kind missing on either side.
        bool operator==(const reference_state_t& other) const;
    };

    explicit pimpl(std::shared_ptr<const CubeExportSettings> format);

    // Shared steps (export_references.cpp).
    reference_state_t _getMesuReferenceFingerprint(const std::shared_ptr<data::Measurement>& measurement) const;
    void set_and_write_reference_cached(const data::Measurement* source,
                                        const std::shared_ptr<data::Measurement>& exported, bool source_is_session,
                                        const std::string& folder, const std::string& item_name, RefType kind,
                                        bool write, const std::shared_ptr<data::SessionFile>& session);
    void add_ref(const std::shared_ptr<data::Measurement>& exported,
                 const std::shared_ptr<data::Measurement>& reference, const std::string& item_name, bool to_session,
                 RefType kind, const std::shared_ptr<data::SessionFile>& session);
    void _notify_thumbnail(const std::shared_ptr<data::Measurement>& measurement);

    // Session files (session_file_export.cpp).
    bool write_session_file_format(const std::shared_ptr<data::Measurement>& measurement,
                                   const std::shared_ptr<const GeneralExportSettings>& general, bool source_is_session,
                                   const std::filesystem::path& target);
    bool _needToChangeSession(const std::shared_ptr<data::Measurement>& measurement, bool source_is_session,
                              const std::filesystem::path& target) const;
    /// False when the target file exists and is skipped (permissive, no overwriting): nothing was opened.
    bool _startNewSessionFile(const std::shared_ptr<data::Measurement>& measurement,
                              const GeneralExportSettings& general, bool source_is_session,
                              const std::filesystem::path& target);
    std::filesystem::path _createSessionFileName(const std::shared_ptr<data::Measurement>& measurement,
                                                 bool source_is_session, const std::filesystem::path& target) const;
    void fillInInfoFileWithDropped(std::uint32_t first, std::uint32_t end);
    /// Hands the open session file to a closing thread of its own.
    void close_in_background();
    /// Appends `text` to the info file when one is open; a failed write costs only the info file's line.
    void write_info(const std::string& text);

    // Measurement files (measurement_file_export.cpp); takes `mutex` itself, only around the folder writes.
    bool write_legacy_measurement_format(const std::shared_ptr<data::Measurement>& measurement,
                                         const std::shared_ptr<const GeneralExportSettings>& general,
                                         bool source_is_session, const std::filesystem::path& target);

    std::map<RefType, ReferenceDetails> reference_details;
    std::atomic<bool> closing{false};
    std::shared_ptr<const CubeExportSettings> settings;
    std::shared_ptr<data::SessionFile> session_file;
    bool info_enabled;
    /// The open file's info file, written beside its name and renamed over it when started; empty when none.
    std::optional<detail::ReplacingFile> info_file;
    MeasurementCache reference_cache{RefType::any};
    std::optional<reference_state_t> reference_state;
    std::uint32_t split_count = 0;
    std::filesystem::path session_path;
    /// Guards every member but `closing`.
    std::mutex mutex;
    /// Sequence number of the open file's first measurement; empty until a file was started, so a run starting at
    /// 0 is told from no run.
    std::optional<std::uint32_t> first_sequence_no;
    std::uint32_t last_info_sequence_no = 0;
    std::int32_t overflow_limit;
    bool thumbnail_written = false;
    /// Threads closing earlier session files; joined when they are done and at destruction.
    common::OwnedThreads closers;
};

}  // namespace halvex::processing
