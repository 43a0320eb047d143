#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include <halvex/common/code_attempt_limit.hpp>
#include <halvex/common/export.hpp>
#include <halvex/common/one_time_code.hpp>
#include <halvex/common/settings_key.hpp>

namespace halvex::common {

/// The force unlock of a context's service option. Code 0 changes and logs nothing and returns `unlocked`. Any other
/// code, through the option's own `attempts`, is checked against the seed in the file that `seed_file_key` names
/// (window 2880, see `check_one_time_code`) and `unlocked` becomes the outcome, so a wrong code switches the option off
/// again; logged with logger "vurex_libs" as "<owner> force option enabled" (warning) or "<owner> invalid command"
/// (error). Returns the option's new state. Any thread.
HALVEX_EXPORT bool unlock_force_option(std::atomic<bool>& unlocked, code_attempt_limit& attempts,
                                       const key_default<std::string, std::string>& seed_file_key, std::uint32_t code,
                                       const seconds_clock& clock, const std::string& owner);

}  // namespace halvex::common
