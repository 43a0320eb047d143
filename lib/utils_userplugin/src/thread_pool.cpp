#include <halvex/userplugin/thread_pool.hpp>

#include <mutex>
#include <string>

#include <halvex/common/log.hpp>
#include <halvex/common/pool_settings.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::userplugin {
std::shared_ptr<common::HalvexThreadPool> getUserpluginThreadPool()
{
    // The logger is made before the holder, so it is destroyed after it: joining the pool at exit may log.
    static auto* const logger = halvex::get_logger();
    (void)logger;
    static std::mutex pool_mutex;  // guards pool
    static std::shared_ptr<common::HalvexThreadPool> pool;
    // Held on purpose while a pool is made, so concurrent callers get the same new pool.
    const std::scoped_lock lock(pool_mutex);
    if (!pool || pool->isJoined()) {
        namespace keys = common::literals_settings_file;
        auto settings = common::read_pool_settings(keys::viewer_thread_core_affinity, keys::viewer_thread_sched,
                                                   keys::viewer_thread_prio, keys::userplugin_worker_thread_count);
        if (settings.count < 1) {
            // A pool needs a worker: the viewer's evaluations run on it.
            log_warning(wformat(translate("Setting '{1}' is {2}; the user plug-in pool runs one thread.")) %
                            to_wstr(keys::userplugin_worker_thread_count.id) % settings.count,
                        "vurex_libs");
            settings.count = 1;
        }
        pool = common::HalvexThreadPool::createThreadPool(settings.count, settings.priority,
                                                          common::SchedulerName(settings.scheduler), settings.cores,
                                                          common::PoolName("Userplugin"));
    }
    return pool;
}
}  // namespace halvex::userplugin
