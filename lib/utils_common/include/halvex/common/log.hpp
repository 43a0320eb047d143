#pragma once
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/common/level.hpp>
#include <halvex/common/logger.hpp>
#include <halvex/common/translation.hpp>

// The log functions of the library. Each overload of a gated function decides once, at its first call,
// from the global log level whether it logs; set the level before logging anything. None of them
// throws, except `log_exception`, which rethrows the exception being handled.
namespace halvex {
/// Sets the global log level (no validation). Takes effect only for overloads not yet called.
HALVEX_EXPORT void set_global_loglevel(common::level value);
/// The global log level.
HALVEX_EXPORT common::level get_global_loglevel();
/// The logger singleton.
HALVEX_EXPORT common::logger* get_logger();

/// Always logs at fatal.
HALVEX_EXPORT void log_fatal(const std::string& text) noexcept;
HALVEX_EXPORT void log_fatal(const wmessage& message, std::string logger_name) noexcept;
HALVEX_EXPORT void log_fatal(const wformat& format, std::string logger_name) noexcept;
/// Logs at error when the global level was above fatal at the overload's first call.
HALVEX_EXPORT void log_error(const std::string& text) noexcept;
HALVEX_EXPORT void log_error(const wmessage& message, std::string logger_name) noexcept;
HALVEX_EXPORT void log_error(const wformat& format, std::string logger_name) noexcept;
/// Logs at warning when the global level was above error at the overload's first call.
HALVEX_EXPORT void log_warning(const std::string& text) noexcept;
HALVEX_EXPORT void log_warning(const wmessage& message, std::string logger_name) noexcept;
HALVEX_EXPORT void log_warning(const wformat& format, std::string logger_name) noexcept;
/// Logs at info when the global level was above warning at the overload's first call.
HALVEX_EXPORT void log_info(const std::string& text) noexcept;
HALVEX_EXPORT void log_info(const wmessage& message, std::string logger_name) noexcept;
HALVEX_EXPORT void log_info(const wformat& format, std::string logger_name) noexcept;
/// Logs at debug when the global level was above info at the overload's first call.
HALVEX_EXPORT void log_debug(const std::string& text) noexcept;
HALVEX_EXPORT void log_debug(const wmessage& message, std::string logger_name) noexcept;
HALVEX_EXPORT void log_debug(const wformat& format, std::string logger_name) noexcept;

/// Inside a catch block: logs the exception being handled at error (gated like `log_error`) and
/// always rethrows it. Outside a catch block it logs that and returns.
HALVEX_EXPORT void log_exception(const wmessage& message, std::string logger_name);
/// Inside a catch block: logs the exception being handled at debug (no gate) and rethrows it.
/// Outside a catch block it logs that and returns.
HALVEX_EXPORT void log_exception(const std::string& text);
/// `log_debug(text)` when `enabled`.
HALVEX_EXPORT void log_deep_debug(const std::string& text, bool enabled) noexcept;
/// `log_debug(text)`.
HALVEX_EXPORT void log_dev(const std::string& text) noexcept;
}  // namespace halvex
