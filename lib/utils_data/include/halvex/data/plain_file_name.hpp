#pragma once
// The check that a name read from a file or given by a caller is one plain file name, so that joining it to a
// folder cannot leave that folder.

#include <string>

#include <halvex/common/exceptions.hpp>

namespace halvex::data {

/// False for an empty name, ".", "..", and a name holding '/' or NUL. Never throws.
inline bool is_plain_file_name(const std::string& name) noexcept
{
    return !(name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
             name.find('\0') != std::string::npos);
}

/// Throws exception_invalid_argument when `name` is not `is_plain_file_name`.
inline void check_side_file_name(const std::string& name)
{
    if (!is_plain_file_name(name)) {
        throw common::exception_invalid_argument("side-file name \"" + name + "\" is not a plain file name", 1);
    }
}

}  // namespace halvex::data
