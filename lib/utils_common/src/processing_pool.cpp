#include <halvex/common/processing_pool.hpp>

#include <mutex>

#include <halvex/common/log.hpp>
#include <halvex/common/pool_settings.hpp>
#include <halvex/common/settings_keys.hpp>

namespace halvex::delvane_common {

std::shared_ptr<common::HalvexThreadPool> getProcessingThreadPool()
{
    // The logger is made before the holder, so it is destroyed after it: joining the pool at exit may log.
    static auto* const logger = halvex::get_logger();
    (void)logger;
    static std::mutex processing_pool_mutex;  // guards processing_pool
    static std::shared_ptr<common::HalvexThreadPool> processing_pool;
    // Held on purpose while a pool is made, so concurrent callers get the same new pool.
    std::scoped_lock lock(processing_pool_mutex);
    if (!processing_pool || processing_pool->isJoined()) {
        namespace keys = common::literals_settings_file;
        const auto settings = common::read_pool_settings(keys::processing_thread_core_affinity,
                                                         keys::processing_thread_sched, keys::processing_thread_prio,
                                                         keys::processing_worker_thread_count);
        processing_pool = common::HalvexThreadPool::createThreadPool(settings.count, settings.priority,
                                                                     common::SchedulerName(settings.scheduler),
                                                                     settings.cores, common::PoolName("Processing"));
    }
    return processing_pool;
}

}  // namespace halvex::delvane_common
