/*
 * Counts the links that use the process-wide VmbCPP system and turns that count into one start and
 * one shutdown. add() starts the system only when the count leaves 0, and release() shuts it down
 * only when the count comes back to 0. Both keep the counter's accessor through their driver
 * calls, so the count and the state of the system change together. Each add() that returned needs
 * exactly one release().
 */
#include "vimba/vimba_instance.hpp"

#include <exception>
#include <string>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "vimba/vmbcpp.hpp"

namespace halvex::mods::vimba {

VimbaInstance::VimbaInstance() : counter(common::locked_type<Counter>::make_shared())
{
}

void VimbaInstance::add()
{
    auto c = counter->get_mutable_accessor();
    if (c->count > 0) {
        ++c->count;
        return;
    }
    log_debug("Loading VmbAPI instance");
    auto& system = VmbCPP::VmbSystem::GetInstance();
    VmbCPP::VmbVersionInfo_t version;
    if (system.QueryVersion(version) != VmbCPP::VmbErrorSuccess) {
        throw common::exception_shared_lib(translate("Failed to load device driver."), 1);
    }
    log_debug("Vimba version: " + std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
              std::to_string(version.patch) + " - starting");
    system.Startup();  // a failing start-up shows in the calls that follow
    c->count = 1;
}

void VimbaInstance::release() noexcept
{
    try {
        auto c = counter->get_mutable_accessor();
        // With two links, the first release goes from 2 to 1 and leaves the API running; the
        // second reaches 0 and shuts it down.
        if (--c->count == 0) {
            log_debug("Releasing VmbAPI instance");
            VmbCPP::VmbSystem::GetInstance().Shutdown();
        }
    } catch (const std::exception& e) {
        log_error(std::string("Failed to release VmbAPI instance: ") + e.what());
    }
}

}  // namespace halvex::mods::vimba
