// Fuzz target of the measurement-file reader: any bytes must give a measurement or a library exception. An input
// is a measurement file, optionally followed by side files, each introduced by a line "\nVUREX-SIDE-FILE <name>\n"
// and written as <name>.tiff into the folder the measurement is read from, so that the TIFF decoding of side files
// is fuzzed along with the record that names them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <unistd.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/plain_file_name.hpp>

#include "quiet_log.hpp"

namespace {
namespace fs = std::filesystem;

constexpr std::string_view separator = "\nVUREX-SIDE-FILE ";
constexpr int max_side_files = 4;

const fs::path& folder()
{
    // Side files named by the input are looked for in a folder of our own, never elsewhere.
    static const fs::path path = [] {
        auto dir = fs::temp_directory_path() / ("vurex_measurement_fuzz_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        return dir;
    }();
    return path;
}

// Writes the side files of `rest` (what follows the measurement file) into the folder.
void write_side_files(std::string_view rest)
{
    for (int count = 0; count < max_side_files && rest.substr(0, separator.size()) == separator; ++count) {
        rest.remove_prefix(separator.size());
        const std::size_t line_end = rest.find('\n');
        if (line_end == std::string_view::npos) {
            return;
        }
        const std::string name(rest.substr(0, line_end));
        rest.remove_prefix(line_end + 1);
        const std::size_t end = rest.find(separator);
        const std::string_view bytes = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
        if (halvex::data::is_plain_file_name(name) && name.size() <= 200) {
            std::ofstream(folder() / (name + ".tiff"), std::ios::binary | std::ios::trunc)
                .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
    }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = halvex::fuzz::quiet_log();
    (void)quiet;
    for (const auto& entry : fs::directory_iterator(folder())) {
        fs::remove(entry.path());
    }
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t measurement_end = std::min(input.find(separator), input.size());
    write_side_files(input.substr(measurement_end));
    try {
        const halvex::data::Measurement measurement(data, measurement_end, folder().string(), "fuzz", true);
        (void)measurement.getData().size();
    } catch (const halvex::common::exception_base&) {
    }
    return 0;
}
