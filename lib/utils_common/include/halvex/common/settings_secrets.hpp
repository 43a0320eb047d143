#pragma once
// Settings whose values are secrets (or name where one is kept) never appear in settings text that is
// logged or stored: `settings_file::to_string` and the "current settings" debug record redact them.
#include <string>
#include <string_view>

#include <halvex/common/export.hpp>

namespace halvex::common {
/// The text that replaces the value of a secret key in logged or stored settings text.
inline constexpr std::string_view redacted_settings_value = "[redacted]";

/// True for a secret key: its text ends in "_secret", "_password", "_passphrase", "_seed" or
/// "_seed_file" (ASCII letters compared without case), or it was registered. Thread-safe.
HALVEX_EXPORT bool is_secret_settings_key(std::string_view key);
/// Marks one more key text as secret, for keys the naming rule does not cover. Texts made from the store
/// afterwards redact it; register before `settings_file::log_current_settings` runs (modules register
/// while `vurex_init` runs) so the debug record is redacted too. Thread-safe.
HALVEX_EXPORT void register_secret_settings_key(std::string key);
}  // namespace halvex::common
