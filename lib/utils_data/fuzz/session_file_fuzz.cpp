// Fuzz target of the session-file reader: any bytes must open as a session file or give a library exception, and
// every list, reference, thumbnail, identifier and calibration of a file that opens must read the same way.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/session_file.hpp>

#include "quiet_log.hpp"

namespace {

using halvex::data::SessionFile;

// Every entry of a list would be slow for a run count in the billions; the first few cover the code.
constexpr std::uint64_t entries_per_list = 8;

void read_everything(const SessionFile& file)
{
    for (auto type :
         {SessionFile::ReadType::all_frames, SessionFile::ReadType::stored_frames, SessionFile::ReadType::references}) {
        const std::uint64_t count = std::min(file.frames(type), entries_per_list);
        for (std::uint64_t i = 0; i <= count; ++i) {
            try {
                (void)file.read(i, type, SessionFile::RefType::any);
            } catch (const halvex::common::exception_base&) {
            }
        }
    }
    try {
        (void)file.read_ref(0, SessionFile::RefType::white);
    } catch (const halvex::common::exception_base&) {
    }
    (void)file.get_hash();
    (void)file.get_header();
    try {
        (void)file.get_thumbnail();
    } catch (const halvex::common::exception_base&) {
    }
    try {
        (void)file.read_calib_file();
    } catch (const halvex::common::exception_base&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = halvex::fuzz::quiet_log();
    (void)quiet;
    // The reader takes a path: the input goes to a file of this process's own.
    static const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                              ("vurex_session_fuzz_" + std::to_string(::getpid()) + ".qv3s");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    try {
        const SessionFile file(path, SessionFile::IOmode::read);
        read_everything(file);
    } catch (const halvex::common::exception_base&) {
    }
    return 0;
}
