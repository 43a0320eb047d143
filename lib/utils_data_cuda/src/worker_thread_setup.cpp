#include "worker_thread_setup.hpp"

#include <cstdint>
#include <exception>
#include <vector>

#include <halvex/common/log.hpp>
#include <halvex/common/range_selection.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/thread_tools.hpp>

namespace halvex::cuda::data::detail {
namespace {
constexpr unsigned core_bound = 10000;
}  // namespace

void setup_other_thread(const std::string& name) {
    namespace keys = common::literals_settings_file;
    const common::settings_file& settings = common::settings_file::instance("");
    try {
        common::detail::setOwnThreadPriorityInternal(static_cast<std::uint8_t>(settings.get(keys::other_thread_prio)),
                                                     settings.get(keys::other_thread_sched));
    } catch (const std::exception& e) {
        // An unknown scheduler name leaves the thread's scheduling as it was; the thread still works.
        log_warning("Thread " + name + " keeps its scheduling, the scheduler setting is unusable: " + e.what());
    }
    common::setOwnThreadName(name);
    try {
        common::setOwnThreadCoreAffinity(
            common::range_selection(settings.get(keys::other_thread_core_affinity), core_bound).get_selection());
    } catch (const std::exception& e) {
        log_warning("Thread " + name + " keeps its processor set, the core affinity setting is unusable: " + e.what());
    }
}
}  // namespace halvex::cuda::data::detail
