#include <halvex/mods/baumer/baumer_thread_pool.hpp>

#include <mutex>

#include <halvex/common/log.hpp>
#include <halvex/common/pool_settings.hpp>
#include <halvex/common/settings_keys.hpp>

namespace halvex::mods::baumer {

std::shared_ptr<common::HalvexThreadPool> getBaumerThreadPool()
{
    // The logger is made before the holder, so it is destroyed after it: joining the pool at exit may log.
    static auto* const logger = halvex::get_logger();
    (void)logger;
    static std::mutex pool_mutex;  // guards pool
    static std::shared_ptr<common::HalvexThreadPool> pool;
    // Held on purpose while a pool is made, so concurrent callers get the same new pool. Made again once joined:
    // a joined pool would lose every later frame.
    std::scoped_lock lock(pool_mutex);
    if (!pool || pool->isJoined()) {
        namespace keys = common::literals_settings_file;
        const auto settings = common::read_pool_settings(keys::critical_thread_core_affinity,
                                                         keys::critical_thread_sched, keys::critical_thread_prio,
                                                         keys::baumer_worker_thread_count);
        pool = common::HalvexThreadPool::createThreadPool(settings.count, settings.priority,
                                                          common::SchedulerName(settings.scheduler), settings.cores,
                                                          common::PoolName("BaumerAcquisition"));
    }
    return pool;
}

}  // namespace halvex::mods::baumer
