/*
 * Keeps one process-wide flag that an accepted one-time code turns on. A code other than 0 passes
 * through the attempt limit to the check against the seed file, and the outcome overwrites the
 * flag. Both take the same clock, which a caller can supply.
 */
#include <halvex/acquisition/acquisition_context_unlocker.hpp>

#include <halvex/common/code_attempt_limit.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/one_time_code_settings.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::acquisition {

std::atomic<bool> AcquisitionContextUnlocker::unlocked_{false};

bool AcquisitionContextUnlocker::unlock_force(std::uint32_t code)
{
    return unlock_force(code, common::system_seconds);
}

bool AcquisitionContextUnlocker::unlock_force(std::uint32_t code, const common::seconds_clock& clock)
{
    // Zero is a query: it returns the present state without using up an attempt or changing the
    // flag.
    if (code == 0) {
        return unlocked_.load();
    }
    // This unlock's own limit: the seeds differ, so refusals at another unlock tell nothing about this one.
    static common::code_attempt_limit attempts;
    const bool accepted = attempts.try_code(
        [&] {
            return common::check_one_time_code(common::literals_settings_file::acquisition_force_seed_file, 2880, code,
                                               clock);
        },
        clock);
    // Refusals are stored too, so a wrong code after an accepted one turns the option off again.
    unlocked_.store(accepted);
    if (accepted) {
        log_warning(to_wmsg("AcquisitionContext force option enabled"), "vurex_libs");
    } else {
        log_error(to_wmsg("AcquisitionContext invalid command"), "vurex_libs");
    }
    return accepted;
}

bool AcquisitionContextUnlocker::is_unlocked()
{
    return unlocked_.load();
}

}  // namespace halvex::acquisition
