// The log callbacks of the C interface and the console's level. The two register functions stand outside the call
// frame and record no last status; the other three follow it.
#include <memory>
#include <string>
#include <utility>

#include <halvex/common/console_sink.hpp>
#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

#include "call_frame.hpp"
#include "log_callback_sinks.hpp"
#include "vurex.h"

namespace {
using halvex::common::level;

// Registers the sink that `make(threshold)` builds. An invalid threshold, a NULL callback or any failure gives
// VUREX_STATUS_ERROR and leaves the earlier sink of that name in place. Called from inside a log callback, the
// logger refuses the change instead of waiting for its own lock.
template <class Make>
int register_sink(bool has_callback, int threshold, Make&& make) noexcept
{
    try {
        if (!has_callback) {
            return VUREX_STATUS_ERROR;
        }
        const level threshold_level = halvex::common::level_from_numeric(threshold);
        // Before the new sink exists, so its callback does not receive this record.
        halvex::log_debug("setting callback logger with log level " + halvex::common::level_to_string(threshold_level));
        halvex::get_logger()->add_sink(make(threshold_level));
        return VUREX_STATUS_OK;
    } catch (...) {
        return VUREX_STATUS_ERROR;
    }
}

int remove_sink(const char* function, const char* name) noexcept
{
    return halvex::sdk::call_frame(function, [&](halvex::sdk::Frame&) {
        halvex::get_logger()->remove_sink(name);
        return VUREX_STATUS_OK;
    });
}
}  // namespace

int vurex_register_log_callback(vurex_log_callback_t i_callback, int i_level) noexcept
{
    return register_sink(i_callback != nullptr, i_level, [&](level threshold) {
        return std::make_unique<halvex::sdk::sdk_callback_logger>(threshold, i_callback);
    });
}

int vurex_register_log_callback_localized(vurex_log_callback_localized_t i_callback, int i_level,
                                          const char* i_locale) noexcept
{
    return register_sink(i_callback != nullptr, i_level, [&](level threshold) {
        const std::string locale_id = i_locale == nullptr ? std::string() : std::string(i_locale);
        return std::make_unique<halvex::sdk::sdk_callback_logger_localized>(
            threshold, i_callback, halvex::get_locale(locale_id, "vurex_libs"));
    });
}

int vurex_reset_log_callback(void) noexcept
{
    return remove_sink("vurex_reset_log_callback", "SDK_logger");
}

int vurex_reset_log_callback_localized(void) noexcept
{
    return remove_sink("vurex_reset_log_callback_localized", "SDK_localized");
}

int vurex_set_log_level(int i_level) noexcept
{
    return halvex::sdk::call_frame("vurex_set_log_level", [&](halvex::sdk::Frame&) {
        const level console_level = halvex::common::level_from_numeric(i_level);
        halvex::log_debug("setting log level to " + halvex::common::level_to_string(console_level));
        halvex::get_logger()->add_sink(
            std::make_unique<halvex::common::cout>(console_level, halvex::get_locale("", "vurex_libs")));
        return VUREX_STATUS_OK;
    });
}
