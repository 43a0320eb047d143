#pragma once
#include <exception>
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/common/level.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common {
/// Inside a catch block: logs `message` and the exception being handled at `record_level` under
/// `logger_name`, then rethrows it when `rethrow` is set, else returns its code (1 for exceptions from
/// outside the family). An exception_vector logs each inner exception and returns 1, never rethrowing.
/// Called outside a catch block it logs that at `record_level` and returns 1.
HALVEX_EXPORT unsigned exception_handler(const wmessage& message, level record_level, bool rethrow,
                                         std::string logger_name);
/// `exception_handler(translate(text), record_level, rethrow, "vurex_libs")`.
HALVEX_EXPORT unsigned exception_handler(const std::string& text, level record_level, bool rethrow);

/// The reason a failure gives, in UTF-8: an exception_base's message id, another std::exception's `what()`,
/// "unknown failure" for anything else (and for an empty pointer). Never throws a conversion error.
HALVEX_EXPORT std::string reason_of(const std::exception_ptr& failure);
/// A refusal's fixed text `leading` (a message id) followed by the reason that tells why: after ": ", or after a
/// blank where `leading` ends a sentence. Without a reason, the translatable `leading` alone.
HALVEX_EXPORT wmessage with_reason(const std::string& leading, const std::string& reason);
}  // namespace halvex::common
