#include <halvex/common/log.hpp>

#include <atomic>
#include <exception>
#include <utility>

#include <halvex/common/exception_handler.hpp>

namespace halvex {
namespace {
std::atomic<int> global_level{common::level_to_numeric(common::level::debug)};

// A gate is open when the global level lets the record's level through.
bool gate_open(common::level record_level) noexcept
{
    return global_level.load() >= common::level_to_numeric(record_level);
}
}  // namespace

void set_global_loglevel(common::level value)
{
    global_level.store(common::level_to_numeric(value));
}

common::level get_global_loglevel()
{
    return common::level_from_numeric(global_level.load());
}

common::logger* get_logger()
{
    return common::logger::instance();
}

void log_fatal(const std::string& text) noexcept
{
    get_logger()->log(text, common::level::fatal);
}

void log_fatal(const wmessage& message, std::string logger_name) noexcept
{
    get_logger()->log(message, common::level::fatal, logger_name);
}

void log_fatal(const wformat& format, std::string logger_name) noexcept
{
    get_logger()->log(format, common::level::fatal, logger_name);
}

void log_error(const std::string& text) noexcept
{
    static const bool gate_is_open = gate_open(common::level::error);  // decided at this overload's first call
    if (!gate_is_open)
        return;
    get_logger()->log(text, common::level::error);
}

void log_error(const wmessage& message, std::string logger_name) noexcept
{
    static const bool gate_is_open = gate_open(common::level::error);  // decided at this overload's first call
    if (!gate_is_open)
        return;
    get_logger()->log(message, common::level::error, logger_name);
}

void log_error(const wformat& format, std::string logger_name) noexcept
{
    static const bool gate_is_open = gate_open(common::level::error);  // decided at this overload's first call
    if (!gate_is_open)
        return;
    get_logger()->log(format, common::level::error, logger_name);
}

void log_warning(const std::string& text) noexcept
{
    static const bool gate_is_open = gate_open(common::level::warning);  // decided at this overload's first call
    if (!gate_is_open)
        return;
    get_logger()->log(text, common::level::warning);
}

void log_warning(const wmessage& message, std::string logger_name) noexcept
{
    static const bool gate_is_open = gate_open(common::level::warning);  // decided at this overload's first call
    if (!gate_is_open)
        return;
    get_logger()->log(message, common::level::warning, logger_name);
}

void log_warning(const wformat& format, std::string logger_name) noexcept
{
    static const bool gate_is_open = gate_open(common::level::warning);  // decided at this overload's first call
    if (!gate_is_open)
        return;
    get_logger()->log(format, common::level::warning, logger_name);
}

void log_info(const std::string& text) noexcept
{
    static const bool gate_is_open = gate_open(common::level::info);  // decided at this overload's first call
    if (!gate_is_open)
        return;
    get_logger()->log(text, common::level::info);
}

void log_info(const wmessage& message, std::string logger_name) noexcept
{
    static const bool gate_is_open = gate_open(common::level::info);  // decided at this overload's first call
    if (!gate_is_open)
        return;
    get_logger()->log(message, common::level::info, logger_name);
}

void log_info(const wformat& format, std::string logger_name) noexcept
{
    static const bool gate_is_open = gate_open(common::level::info);  // decided at this overload's first call
    if (!gate_is_open)
        return;
    get_logger()->log(format, common::level::info, logger_name);
}

void log_debug(const std::string& text) noexcept
{
    static const bool gate_is_open = gate_open(common::level::debug);  // decided at this overload's first call
    if (!gate_is_open)
        return;
    get_logger()->log(text, common::level::debug);
}

void log_debug(const wmessage& message, std::string logger_name) noexcept
{
    static const bool gate_is_open = gate_open(common::level::debug);  // decided at this overload's first call
    if (!gate_is_open)
        return;
    get_logger()->log(message, common::level::debug, logger_name);
}

void log_debug(const wformat& format, std::string logger_name) noexcept
{
    static const bool gate_is_open = gate_open(common::level::debug);  // decided at this overload's first call
    if (!gate_is_open)
        return;
    get_logger()->log(format, common::level::debug, logger_name);
}

void log_exception(const wmessage& message, std::string logger_name)
{
    static const bool gate_is_open = gate_open(common::level::error);
    if (gate_is_open) {
        common::exception_handler(message, common::level::error, true, std::move(logger_name));
        return;  // reached only outside a catch block
    }
    // Only the record depends on the gate: swallowing the exception would report a failure as success.
    if (std::current_exception())
        throw;
}

void log_exception(const std::string& text)
{
    common::exception_handler(text, common::level::debug, true);
}

void log_deep_debug(const std::string& text, bool enabled) noexcept
{
    if (enabled)
        log_debug(text);
}

void log_dev(const std::string& text) noexcept
{
    log_debug(text);
}
}  // namespace halvex
