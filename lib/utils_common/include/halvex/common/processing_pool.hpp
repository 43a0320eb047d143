#pragma once
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/common/thread_pool.hpp>

namespace halvex::delvane_common {
/// The process-wide processing pool "Processing", made from the settings of the "processing" role and
/// "processing_thread_count" on first use and again after a shut-down joined it. Throws as range_selection does
/// for an unparsable "processing_thread_core_affinity" (the previous pool, if any, is kept). Thread-safe.
HALVEX_EXPORT std::shared_ptr<common::HalvexThreadPool> getProcessingThreadPool();
}  // namespace halvex::delvane_common
