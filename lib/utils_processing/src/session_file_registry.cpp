/*
 * Keeps one mutex-guarded map from path to weak pointer for the whole process.
 */
#include "session_file_registry.hpp"

#include <iterator>

namespace halvex::processing::detail {

session_file_registry& session_file_registry::get_instance()
{
    // Initialised once even when several threads make the first call at the same time.
    static session_file_registry registry;
    return registry;
}

void session_file_registry::add_ptr(const std::filesystem::path& path, const std::weak_ptr<data::SessionFile>& file)
{
    if (file.expired()) {
        return;
    }
    std::scoped_lock lock(mutex_);
    for (auto entry = files_.begin(); entry != files_.end();) {
        // The entry of the path itself is spared, as insert_or_assign replaces it below; erase
        // returns the next valid iterator.
        entry = entry->second.expired() && entry->first != path ? files_.erase(entry) : std::next(entry);
    }
    files_.insert_or_assign(path, file);
}

std::optional<std::weak_ptr<data::SessionFile>> session_file_registry::find(const std::filesystem::path& path) const
{
    std::scoped_lock lock(mutex_);
    const auto entry = files_.find(path);
    if (entry == files_.end()) {
        return std::nullopt;
    }
    return entry->second;
}

}  // namespace halvex::processing::detail
