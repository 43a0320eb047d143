/*
 * Collects four pool settings from the process-wide store into one struct, each key bringing its
 * own default. Priority and count pass through as read.
 */
#include <halvex/common/pool_settings.hpp>

#include <halvex/common/range_selection.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/thread_role.hpp>

namespace halvex::common {

pool_settings read_pool_settings(const key_default<std::string, std::string>& core_affinity,
                                 const key_default<std::string, std::string>& scheduler,
                                 const key_default<std::string, int>& priority,
                                 const key_default<std::string, int>& count)
{
    const auto& settings = settings_file::instance("");
    pool_settings result;
    // The text becomes an ascending list without duplicates: "5;0-2" gives 0, 1, 2, 5. Malformed
    // text throws.
    result.cores = range_selection(settings.get(core_affinity), core_bound).get_selection();
    result.scheduler = settings.get(scheduler);
    result.priority = settings.get(priority);
    result.count = settings.get(count);
    return result;
}

}  // namespace halvex::common
