#pragma once
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/common/thread_pool.hpp>

namespace halvex::userplugin {
/// The process-wide plug-in pool "Userplugin", made from the settings "viewer_thread_count" (below 1: one thread,
/// after a warning naming the key), "viewer_thread_priority", "viewer_thread_scheduler" and
/// "viewer_thread_core_affinity" on first use and again after a shut-down joined it. Throws as range_selection
/// does for an unparsable core list (the previous pool, if any, is kept). Thread-safe.
HALVEX_EXPORT std::shared_ptr<common::HalvexThreadPool> getUserpluginThreadPool();
}  // namespace halvex::userplugin
