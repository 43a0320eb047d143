#pragma once
#include <string>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/common/settings_key.hpp>

namespace halvex::common {

/// What a pool getter reads from the settings for its role.
struct pool_settings {
    std::vector<unsigned> cores;  // empty: threads not pinned
    std::string scheduler;
    int priority = 0;
    int count = 0;
};

/// Reads a role's core list (a range selection up to `core_bound`), scheduler, priority and thread count, in this
/// order, from the settings store. Throws as range_selection does for an unparsable core list.
HALVEX_EXPORT pool_settings read_pool_settings(const key_default<std::string, std::string>& core_affinity,
                                               const key_default<std::string, std::string>& scheduler,
                                               const key_default<std::string, int>& priority,
                                               const key_default<std::string, int>& count);

}  // namespace halvex::common
