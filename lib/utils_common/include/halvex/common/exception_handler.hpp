#pragma once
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
}  // namespace halvex::common
