#pragma once
// Outside readers (tiffdump, tiffinfo, exiftool, GDAL) on a TIFF file the exporters wrote, through the check script.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace halvex::processing::testing {

/// `text` in single quotes for the shell.
inline std::string quoted(const std::string& text)
{
    std::string out = "'";
    for (const char ch : text) {
        out += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return out + "'";
}

/// Runs the reader script on `file` whose page i holds `pages[i]`; checks are exiftool KEY=VALUE pairs.
inline void expect_readers_agree(const std::filesystem::path& file, const std::string& type,
                                 const std::vector<std::string>& pages, const std::vector<std::string>& checks)
{
    for (std::size_t i = 0; i < pages.size(); ++i) {
        std::ofstream(file.string() + ".page" + std::to_string(i) + ".raw", std::ios::binary) << pages[i];
    }
    std::string command = "/usr/bin/python3 " + quoted(VUREX_TIFF_INTEROP_CHECK) + " " + quoted(file.string()) + " " +
                          type + " " + std::to_string(pages.size());
    for (const auto& check : checks) {
        command += " " + quoted(check);
    }
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace halvex::processing::testing
