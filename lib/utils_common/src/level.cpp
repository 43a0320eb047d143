/*
 * Converts a log level to and from its number, and names it as plain or as translatable text. The
 * casts check nothing, so a number that matches no level goes unnoticed until one of the text
 * functions throws on it.
 */
#include <halvex/common/level.hpp>

#include <halvex/common/exceptions.hpp>

namespace halvex::common {
int level_to_numeric(level value)
{
    return static_cast<int>(value);
}

level level_from_numeric(int value)
{
    return static_cast<level>(value);
}

std::string level_to_string(level value)
{
    switch (value) {
    case level::fatal: return "fatal";
    case level::error: return "error";
    case level::warning: return "warning";
    case level::info: return "info";
    case level::debug: return "debug";
    }
    // Reached only by a value outside the five cases, such as one cast from an arbitrary number.
    throw exception_enum_not_handled(translate("level_to_string failed"), 1);
}

wmessage level_to_wmessage(level value)
{
    switch (value) {
    case level::fatal: return translate("fatal");
    case level::error: return translate("error");
    case level::warning: return translate("warning");
    case level::info: return translate("Info");
    case level::debug: return translate("debug");
    }
    throw exception_enum_not_handled(translate("enum not handled exception"), 1);
}
}  // namespace halvex::common
