#pragma once
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common {
/// Severity of a log record; a smaller number is more severe. A threshold T passes levels <= T.
enum class level : int {
    fatal = 0,
    error = 1,
    warning = 2,
    info = 3,
    debug = 4
};

/// The numeric value of a level.
HALVEX_EXPORT int level_to_numeric(level value);
/// The level of a numeric value; the range is not checked.
HALVEX_EXPORT level level_from_numeric(int value);
/// "fatal", "error", "warning", "info" or "debug"; throws exception_enum_not_handled for other values.
HALVEX_EXPORT std::string level_to_string(level value);
/// The translatable name ("Info" for info); throws exception_enum_not_handled for other values.
HALVEX_EXPORT wmessage level_to_wmessage(level value);
}  // namespace halvex::common
