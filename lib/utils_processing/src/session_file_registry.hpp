#pragma once
// The process-wide registry of open session files, so that a file opened once is found again by its path.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <halvex/data/session_file.hpp>

namespace halvex::processing::detail {

/// Path -> weak pointer to an open session file. Holds no file open: an entry expires with the file's last owner.
/// Paths compare as given, case-sensitive: two spellings of one file are two entries. Thread-safe.
class session_file_registry {
public:
    /// The one registry of the process, created at first use.
    static session_file_registry& get_instance();

    /// Registers a live file under `path`, replacing an entry of the same path; nothing for an empty or expired
    /// pointer. Also drops the expired entries of other paths, so the map does not grow with every file ever opened.
    void add_ptr(const std::filesystem::path& path, const std::weak_ptr<data::SessionFile>& file);
    /// The entry of exactly `path`, live or expired (an expired one stays until the path is registered again or is
    /// pruned by a registration of another path); nothing when there is none.
    std::optional<std::weak_ptr<data::SessionFile>> find(const std::filesystem::path& path) const;

private:
    mutable std::mutex mutex_;  // guards files_
    std::map<std::filesystem::path, std::weak_ptr<data::SessionFile>> files_;
};

}  // namespace halvex::processing::detail
