#include <halvex/acquisition/acquisition_context_unlocker.hpp>

#include <halvex/common/force_unlock.hpp>
#include <halvex/common/one_time_code_settings.hpp>

namespace halvex::acquisition {

std::atomic<bool> AcquisitionContextUnlocker::unlocked_{false};

bool AcquisitionContextUnlocker::unlock_force(std::uint32_t code)
{
    return unlock_force(code, common::system_seconds);
}

bool AcquisitionContextUnlocker::unlock_force(std::uint32_t code, const common::seconds_clock& clock)
{
    // This unlock's own limit: the seeds differ, so refusals at another unlock tell nothing about this one.
    static common::code_attempt_limit attempts;
    return common::unlock_force_option(unlocked_, attempts, common::literals_settings_file::acquisition_force_seed_file,
                                       code, clock, "AcquisitionContext");
}

bool AcquisitionContextUnlocker::is_unlocked()
{
    return unlocked_.load();
}

}  // namespace halvex::acquisition
