// Fuzz target of the measurement-file reader: any bytes must give a measurement or a library exception.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/measurement.hpp>

#include "quiet_log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = halvex::fuzz::quiet_log();
    (void)quiet;
    // Side files named by the input are looked for in an empty folder of our own, never elsewhere.
    static const std::string folder = [] {
        const auto path = std::filesystem::temp_directory_path() / "vurex_measurement_fuzz_empty";
        std::filesystem::create_directories(path);
        return path.string();
    }();
    try {
        const halvex::data::Measurement measurement(data, size, folder, "fuzz", true);
        (void)measurement.getData().size();
    } catch (const halvex::common::exception_base&) {
    }
    return 0;
}
