/*
 * Sets or queries a shared unlock flag by one-time code, with the check run through the caller's
 * attempt limiter.
 */
#include <halvex/common/force_unlock.hpp>

#include <halvex/common/log.hpp>
#include <halvex/common/one_time_code_settings.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common {

bool unlock_force_option(std::atomic<bool>& unlocked, code_attempt_limit& attempts,
                         const key_default<std::string, std::string>& seed_file_key, std::uint32_t code,
                         const seconds_clock& clock, const std::string& owner)
{
    // Zero is a query: it returns the current state without using up an attempt.
    if (code == 0) {
        return unlocked.load();
    }
    const bool accepted = attempts.try_code([&] { return check_one_time_code(seed_file_key, 2880, code, clock); },
                                            clock);
    // Stored on refusal too, so a wrong code locks an option that was already unlocked.
    unlocked.store(accepted);
    if (accepted) {
        log_warning(to_wmsg(owner + " force option enabled"), "vurex_libs");
    } else {
        log_error(to_wmsg(owner + " invalid command"), "vurex_libs");
    }
    return accepted;
}

}  // namespace halvex::common
