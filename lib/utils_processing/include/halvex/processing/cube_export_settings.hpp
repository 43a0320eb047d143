#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

#include <halvex/common/export.hpp>
#include <halvex/data/session_file.hpp>

namespace halvex::processing {

/// The format settings of the cube exporter: session files or measurement files, and the session file's write
/// queue. Values are kept as given. Immutable.
class HALVEX_EXPORT CubeExportSettings {
public:
    /// Arguments in the order callers of the core use, which is not the order of the getters.
    CubeExportSettings(bool allow_fragmentation, bool allow_overwrite, bool allow_session_file,
                       std::optional<data::SessionFileHeader> session_file_hdr, bool write_info_file, bool allow_drop,
                       std::uint64_t soft_limit, std::uint64_t hard_limit, std::chrono::milliseconds max_queue_time,
                       bool full_export);

    /// Measurement files: large items may go to side files. Session files: one session file per measurement.
    bool get_allow_fragmentation() const { return allow_fragmentation_; }
    bool get_allow_overwrite() const { return allow_overwrite_; }
    /// Session files when true, measurement files when false.
    bool get_allow_session_file() const { return allow_session_file_; }
    /// An ".info" text file beside each session file.
    bool get_write_info_file() const { return write_info_file_; }
    /// The session file's queue may drop measurements over its limits.
    bool get_allow_drop() const { return allow_drop_; }
    std::uint64_t get_soft_limit() const { return soft_limit_; }
    std::uint64_t get_hard_limit() const { return hard_limit_; }
    std::chrono::milliseconds get_max_queue_time() const { return max_queue_time_; }
    /// The creator's header; the exporter writes the header of each file from its first measurement instead.
    std::optional<data::SessionFileHeader> get_session_file_hdr() const { return session_file_hdr_; }
    /// Keep derived data items too; also tells the worker to export after processing.
    bool get_full_export() const { return full_export_; }

private:
    bool allow_fragmentation_;
    bool allow_overwrite_;
    bool allow_session_file_;
    bool write_info_file_;
    bool allow_drop_;
    std::uint64_t soft_limit_;
    std::uint64_t hard_limit_;
    std::chrono::milliseconds max_queue_time_;
    std::optional<data::SessionFileHeader> session_file_hdr_;
    bool full_export_;
};

/// The name the worker pipeline and older callers use for the same record.
using MorvaneSettings = CubeExportSettings;

}  // namespace halvex::processing
