#include "worker_thread_setup.hpp"

#include <cstdint>
#include <exception>

#include <halvex/common/log.hpp>
#include <halvex/common/range_selection.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/thread_tools.hpp>

namespace halvex::cuda::data::detail {
namespace {
constexpr unsigned core_bound = 10000;
}  // namespace

thread_settings read_other_thread_settings() {
    namespace keys = common::literals_settings_file;
    thread_settings result;
    try {
        const common::settings_file& settings = common::settings_file::instance("");
        result.priority = settings.get(keys::other_thread_prio);
        result.scheduler = settings.get(keys::other_thread_sched);
        result.cores =
            common::range_selection(settings.get(keys::other_thread_core_affinity), core_bound).get_selection();
        result.usable = true;
    } catch (const std::exception& e) {
        log_warning(std::string("The thread settings of the role 'other' are unusable, defaults apply: ") + e.what());
    }
    return result;
}

void setup_thread(const thread_settings& settings, const std::string& name) {
    if (settings.usable) {
        try {
            common::detail::setOwnThreadPriorityInternal(static_cast<std::uint8_t>(settings.priority),
                                                         settings.scheduler);
        } catch (const std::exception& e) {
            // An unknown scheduler name leaves the thread's scheduling as it was; the thread still works.
            log_warning("Thread " + name + " keeps its scheduling, the scheduler setting is unusable: " + e.what());
        }
    }
    common::setOwnThreadName(name);
    if (settings.usable) {
        common::setOwnThreadCoreAffinity(settings.cores);
    }
}
}  // namespace halvex::cuda::data::detail
