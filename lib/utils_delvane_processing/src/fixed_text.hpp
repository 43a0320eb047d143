#pragma once
// Numbers in the "%f" form of the log lines.
#include <cstdio>
#include <string>

namespace halvex::delvane_processing::detail {
inline std::string fixed(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%f", value);
    return text;
}

/// As a wide text, for the arguments of translated formats.
inline std::wstring wide_fixed(double value)
{
    const std::string text = fixed(value);
    return {text.begin(), text.end()};
}
}  // namespace halvex::delvane_processing::detail
