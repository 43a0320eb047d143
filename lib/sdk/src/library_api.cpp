// Start-up, shut-down and the version queries of the C interface.
#include <filesystem>
#include <string>
#include <system_error>

#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/common/version.hpp>
#include <halvex/sdk/module_catalog.hpp>
#include <halvex/userplugin/userplugin.hpp>

#include "c_text.hpp"
#include "call_frame.hpp"
#include "event_callback.hpp"
#include "library_state.hpp"
#include "registries.hpp"
#include "vurex.h"

namespace {
using halvex::sdk::Frame;

// An explicitly named directory must exist even when the store was built before, so a mistyped directory is never
// taken silently for the settings already loaded.
void check_settings_directory(const std::string& directory)
{
    if (directory.empty()) {
        return;
    }
    std::error_code error;
    if (!std::filesystem::is_directory(std::filesystem::path(directory), error)) {
        halvex::log_error(halvex::wformat(halvex::translate("Invalid path to settings files: {1}.")) %
                              halvex::to_wstr_replacing(directory),
                          "vurex_libs");
        throw halvex::common::exception_filesystem(halvex::translate("filesystem exception"), 1);
    }
}
}  // namespace

int vurex_init(const char* i_settings_dir, int i_log_level) noexcept
{
    return halvex::sdk::call_frame_any_state("vurex_init", [&](Frame& frame) {
        if (halvex::sdk::current_library_state() == halvex::sdk::library_state::shut_down) {
            throw halvex::common::exception_invalid_state(
                halvex::translate("The library has been shut down; it cannot be initialised again."), 1);
        }
        frame.require(i_settings_dir, "i_settings_dir");
        halvex::set_global_loglevel(halvex::common::level_from_numeric(i_log_level));
        const std::string directory(i_settings_dir);
        check_settings_directory(directory);
        auto& settings = halvex::common::settings_file::instance(directory);
        halvex::sdk::register_all_modules();
        // After the modules, which may register secret keys of their own, so the record redacts them too.
        settings.log_current_settings();
        halvex::sdk::mark_library_running();
        return VUREX_STATUS_OK;
    });
}

int vurex_shutdown(void) noexcept
{
    return halvex::sdk::call_frame_any_state("vurex_shutdown", [&](Frame&) {
        if (halvex::sdk::current_library_state() == halvex::sdk::library_state::shut_down) {
            return VUREX_STATUS_OK;  // final: everything was released by the first call
        }
        // Calls that start from now on are refused, so nothing reaches a registry while it is released.
        halvex::sdk::mark_library_shut_down();
        halvex::log_info(halvex::translate("Vurex is shutting down..."), "vurex_libs");
        // The event queue's thread is no call the frame refuses: end its deliveries into `_eventVault` first.
        halvex::sdk::unsubscribe_all_event_callbacks();
        halvex::sdk::release_registries();
        // The pools are joined only after the registries' objects, which may still queue work, have ended.
        halvex::common::HalvexThreadPool::joinAllThreadPools();
        halvex::get_logger()->stop();
        return VUREX_STATUS_OK;
    });
}

int vurex_version(char* o_version) noexcept
{
    return halvex::sdk::call_frame_any_state("vurex_version", [&](Frame& frame) {
        frame.require(o_version, "o_version");
        namespace version = halvex::common::version;
        halvex::sdk::copy_c_text(o_version, "HALVEX SDK v. " + std::to_string(version::major) + "." +
                                                std::to_string(version::minor) + "." + std::to_string(version::patch) +
                                                " build: " + version::build);
        return VUREX_STATUS_OK;
    });
}

int vurex_get_userplugin_engine_version(char* o_version) noexcept
{
    return halvex::sdk::call_frame_any_state("vurex_get_userplugin_engine_version", [&](Frame& frame) {
        frame.require(o_version, "o_version");
        halvex::sdk::copy_c_text(o_version, halvex::userplugin::Userplugin<unsigned char>::getEngineVersion());
        return VUREX_STATUS_OK;
    });
}
