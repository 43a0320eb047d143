/*
 * Removes one frame from the data map by id, unless the node and a process-wide setting both
 * permit keeping it. A missing frame leads to a warning, not an error.
 */
#include <halvex/computation/preprocessing/delete_frame.hpp>

#include <mutex>

#include <halvex/common/log.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/settings_file.hpp>

namespace halvex::computation::preprocessing {
namespace {
// The function-local static is initialised once, even when several deletions run at the same time.
bool overwrite_raw_frame_deletion()
{
    // Read by the first deletion of the process; later changes of the settings do not count.
    static const bool flag = common::settings_file::instance("").get<bool>("overwrite_raw_frame_deletion", false);
    return flag;
}
}  // namespace

DeleteFrame::DeleteFrame(const pugi::xml_node& node)
    : id_(common::pugixml::evaluate_attribute<std::string>(node.attribute("id"))),
      allow_overwrite_(common::pugixml::evaluate_attribute<bool>(node.attribute("allow_overwrite"), true))
{
}

void DeleteFrame::apply(data_map& data) const
{
    // Both flags are needed to keep the frame: a node with allow_overwrite="false" deletes it
    // whatever the setting says.
    if (allow_overwrite_ && overwrite_raw_frame_deletion()) {
        return;
    }
    bool erased = false;
    {
        // The inner scope releases the lock before the warning below is logged.
        const std::lock_guard lock(s_preprocessorDatamapLock);
        erased = data.erase(id_) > 0;
    }
    if (!erased) {
        log_warning("[PreProc] DeleteFrame: Could not delete frame " + id_ + "! Does not exist.");
    }
}

std::string DeleteFrame::getName() const
{
    return "delete_frame";
}

std::string DeleteFrame::toString() const
{
    return "delete_frame(id: '" + id_ + "')";
}
}  // namespace halvex::computation::preprocessing
