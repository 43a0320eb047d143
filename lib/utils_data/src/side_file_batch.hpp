#pragma once
// SideFileBatch: the side files of one save, kept under temporary names until the save is complete.

#include <string>
#include <utility>
#include <vector>

namespace halvex::data::detail {

/// While it lives, side files saved on the constructing thread go to temporary names in their folder; `commit`
/// moves them to their final names, the destructor removes any left. So a failed save leaves no side file under a
/// final name and the files of an earlier save as they were. One thread (the saving one).
class SideFileBatch {
public:
    SideFileBatch() noexcept;
    ~SideFileBatch();
    SideFileBatch(const SideFileBatch&) = delete;
    SideFileBatch& operator=(const SideFileBatch&) = delete;

    /// The batch of the calling thread; null when none is open.
    static SideFileBatch* current() noexcept;
    /// A side file written completely under `temporary`, to be renamed to `final_path`.
    void add(std::string temporary, std::string final_path);
    /// Renames every side file to its final name. Throws exception_filesystem; what was not renamed is removed.
    void commit();

private:
    std::vector<std::pair<std::string, std::string>> files_;  // temporary, final
    SideFileBatch* previous_;
};

/// A temporary name in `folder` for a file of a save: hidden, unique in this process, short enough to fit where
/// the final name fits, ending in `suffix`.
std::string temporary_path(const std::string& folder, const std::string& suffix);

}  // namespace halvex::data::detail
