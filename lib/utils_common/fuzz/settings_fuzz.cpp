// Fuzz targets of the settings store. One input is a settings directory: the files are the pieces of the
// input between lines holding only "====" (at most eight, named in order so their merge order is fixed);
// settings_file_fuzz takes the whole input as one file. Any input must build a store or give a library
// exception, and a store must answer reads and give its text.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_key.hpp>

#include "quiet_log.hpp"

#ifndef VUREX_SETTINGS_FUZZ_SPLIT
#error "VUREX_SETTINGS_FUZZ_SPLIT must be 0 (one file) or 1 (several files)"
#endif

namespace {
namespace fs = std::filesystem;

constexpr std::string_view separator = "\n====\n";
constexpr int max_files = 8;

const fs::path& directory()
{
    static const fs::path path = [] {
        auto dir = fs::temp_directory_path() / ("vurex_settings_fuzz_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        return dir;
    }();
    return path;
}

void write_file(int index, std::string_view bytes)
{
    std::ofstream(directory() / ("f" + std::to_string(index) + ".settings"), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = halvex::fuzz::quiet_log();
    (void)quiet;
    for (const auto& entry : fs::directory_iterator(directory())) {
        fs::remove(entry.path());
    }
    std::string_view input(reinterpret_cast<const char*>(data), size);
    int files = 0;
    if (VUREX_SETTINGS_FUZZ_SPLIT) {
        for (std::size_t end = input.find(separator); end != std::string_view::npos && files + 1 < max_files;
             end = input.find(separator)) {
            write_file(files++, input.substr(0, end));
            input.remove_prefix(end + separator.size());
        }
    }
    write_file(files, input);
    try {
        const halvex::common::settings_file store(directory());
        (void)store.get<int>("processing_thread_count", 0);
        (void)store.get(halvex::common::key_default<std::string, std::string>{"processing_thread_scheduler", ""});
        (void)store.to_string();
        store.log_current_settings();
    } catch (const halvex::common::exception_base&) {
    }
    return 0;
}
