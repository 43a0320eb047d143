#pragma once
// SideFileBatch: the side files of one save, kept under temporary names until the save is complete, and the
// points at which a save changes its folder.

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace halvex::data::detail {

/// While it lives, side files saved on the constructing thread go to temporary names in their folder; `commit`
/// moves them to their final names, `roll_back` removes those again, the destructor removes any temporary file
/// left. Each save names its side files afresh, so no final name of an earlier save is ever replaced. One thread
/// (the saving one).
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
    /// How many side files were added.
    std::size_t size() const noexcept { return files_.size() + committed_.size(); }
    /// Renames every side file to its final name. Throws exception_filesystem; what was not renamed is removed.
    void commit();
    /// Removes the side files that `commit` moved to their final names: the save they belong to failed.
    void roll_back() noexcept;

private:
    std::vector<std::pair<std::string, std::string>> files_;  // temporary, final
    std::vector<std::string> committed_;                      // final names already in place
    SideFileBatch* previous_;
};

/// A temporary name in `folder` for a file of a save: ".vurex_<pid>_<n>" and `suffix`, hidden, unique in this
/// process, short enough to fit where the final name fits.
std::string temporary_path(const std::string& folder, const std::string& suffix);

/// Removes the temporary files that saves of processes no longer running left in `folder` (killed while saving).
/// Files of running processes, this one included, stay. Best effort: never throws.
void remove_dead_temporaries(const std::string& folder) noexcept;

/// The points of a save at which it changes its folder, in order.
enum class SaveStep {
    side_write,     // a side file has been written under its temporary name
    side_rename,    // a side file is about to get its final name
    record_write,   // the record has been written under its temporary name
    record_rename,  // the record is about to replace the target: the save's single commit point
};

/// Test seam: called at each step with the step's number among those of its kind, from 0. It may throw, so that
/// the step fails, or end the process, so that the save stops there. None is set outside tests.
using SaveStepHook = void (*)(SaveStep step, std::size_t number);
void set_save_step_hook(SaveStepHook hook) noexcept;
/// Calls the hook, when one is set.
void reach_save_step(SaveStep step, std::size_t number);

}  // namespace halvex::data::detail
