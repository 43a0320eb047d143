/*
 * Builds the input and the output location for benchmarks that write cubes to disk. One value
 * table is generated once per process and copied into a newly created measurement on each request,
 * so callers get separate cube buffers with equal contents. The settings builder takes a
 * directory, such as the one the directory helper returns, and an exporter made from those
 * settings is then applied to the measurement.
 */
#pragma once
// What the export benchmarks share: a processed reflectance measurement of a 410 x 410 x 106 float cube (71 MB)
// and a fresh output directory.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <halvex/cuda/data/cuda_memory_provider.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/processing/general_export_settings.hpp>

namespace vurex_bench {

inline constexpr std::uint64_t side = 410;
inline constexpr std::uint64_t channels = 106;
// 410 * 410 * 106 values of 4 bytes make 71,274,400 bytes.
inline constexpr std::int64_t cube_bytes = side * side * channels * sizeof(float);

/// A directory under the temporary directory named after `name` and the process, made on first use.
inline std::filesystem::path output_dir(const std::string& name)
{
    // The process id keeps benchmark processes that run at the same time out of each other's
    // files. A second call with the same name returns the same path, since create_directories
    // accepts an existing directory.
    auto path = std::filesystem::temp_directory_path() / ("vurex_" + name + "_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path);
    return path;
}

/// Element i holds i modulo 10007, pixel-interleaved.
inline const std::vector<float>& cube_values()
{
    // The lambda runs on the first call only; later callers share the same const vector.
    static const std::vector<float> values = [] {
        std::vector<float> v(side * side * channels);
        for (std::size_t i = 0; i < v.size(); ++i) {
            // The remainder is at most 10006, which a float holds exactly; element 10007 is 0
            // again.
            v[i] = static_cast<float>(i % 10007);
        }
        return v;
    }();
    return values;
}

inline std::shared_ptr<halvex::data::Measurement> reflectance_measurement()
{
    using halvex::data::Measurement;
    halvex::cuda::data::register_cuda_memory_provider();
    auto data = halvex::data::GenericData<float>::create(side, side, channels,
                                                         halvex::data::MemoryFactory::FactoryArgs{});
    // Needs host-writable memory with room for side * side * channels floats. The shared table
    // itself stays untouched.
    std::copy(cube_values().begin(), cube_values().end(), static_cast<float*>(data->memory()->get_mutable()));
    auto wavelengths = std::make_shared<std::vector<std::uint32_t>>();
    for (std::uint32_t c = 0; c < channels; ++c) {
        // One wavelength per channel: channel 0 gets 450 and channel 105 gets 450 + 525 = 975.
        wavelengths->push_back(450 + 5 * c);
    }
    auto measurement = std::make_shared<Measurement>(
        "", "bench", 12.5, nullptr, std::make_shared<const halvex::data::ProductData>("Cam", "SN-1"),
        Measurement::time_point{}, Measurement::time_point{}, "", nullptr, std::nullopt, std::nullopt, std::nullopt, "",
        "", "", 0, 0, 1, 0, Measurement::capabilities_t{}, false, halvex::data::OperatingMode::Software, std::nullopt);
    // The values have to be written before this point, because the cube is built from the frozen
    // data.
    auto cube = std::make_shared<const halvex::data::Cube>(data->freeze(), wavelengths,
                                                           halvex::data::CaptureMode::Cube_Reflectance);
    measurement->addDataElement(halvex::data::literals::cube_name, {std::make_shared<halvex::data::ProcDataGen>(cube)});
    return measurement;
}

/// Export settings writing every channel unchanged into `dir`.
inline std::shared_ptr<const halvex::processing::GeneralExportSettings> plain_settings(const std::filesystem::path& dir)
{
    using Settings = halvex::processing::GeneralExportSettings;
    return std::make_shared<const Settings>(dir, "all", 1, 0.0, Settings::InterpolationType::Nearest,
                                            Settings::Algorithm::Noop, false, false, false, false, 0.0);
}

}  // namespace vurex_bench
