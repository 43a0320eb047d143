#pragma once
#include <memory>

#include <halvex/common/export.hpp>
#include <halvex/common/thread_pool.hpp>

namespace halvex::mods::baumer {
/// The process-wide pool "BaumerAcquisition" of the Baumer driver's frame work, made from
/// "device_acquisition_thread_count" and the settings of the frame-time-critical role on first use and again after
/// a shut-down joined it. Throws as range_selection does for an unparsable core list (the previous pool, if any, is
/// kept). Thread-safe.
HALVEX_EXPORT std::shared_ptr<common::HalvexThreadPool> getBaumerThreadPool();
}  // namespace halvex::mods::baumer
