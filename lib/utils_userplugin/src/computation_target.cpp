/*
 * Chooses once per process between CUDA and the CPU for user plug-ins, logs the choice and returns
 * the same answer afterwards.
 */
#include <halvex/userplugin/computation_target.hpp>

#include <string>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>

namespace halvex::userplugin {
namespace {
bool decide()
{
    bool cuda = false;
    // The device setting is consulted only when this check passes.
    if (common::cudaUse(false)) {
        const auto& settings = common::settings_file::instance("");
        cuda = settings.get(common::literals_settings_file::userplugins_computation_target_device) == "cuda";
    }
    log_info(std::string("Userplugins will use ") + (cuda ? "CUDA" : "CPU") + " implementation.");
    return cuda;
}
}  // namespace

bool userpluginsUseCUDA()
{
    // Initialised once, even with concurrent first callers; later changes to the setting have no
    // effect.
    static const bool decision = decide();
    return decision;
}
}  // namespace halvex::userplugin
