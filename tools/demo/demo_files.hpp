#pragma once
// Files the demo sections read.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::demo {
/// The whole file; throws exception_file_not_found when it cannot be read.
inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw common::exception_file_not_found(to_wmsg("Cannot read " + path.string() + "."), 1);
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
}  // namespace halvex::demo
