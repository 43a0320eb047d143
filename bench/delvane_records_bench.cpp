// Reading the dispersion chunk of a 2048 x 1536 sensor whose calibration stores the centre-wavelength map (map mode
// 1): decoded in memory, against the route through a file, where the decoded bytes are written to a file of the
// temporary folder and the storage library reads that .xml.gz back before it is removed.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <pugixml.hpp>

#include <halvex/common/log.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/common/xml_document.hpp>
#include <halvex/delvane_common/dispersion.hpp>

#include "chunk_text.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace fs = std::filesystem;

// The product node holding the chunk, made once: a smooth map like a real sensor's, 400 to 1000 nm.
struct Chunk {
    pugi::xml_document document;
    pugi::xml_node node;
    fs::path folder;

    Chunk()
    {
        halvex::set_global_loglevel(halvex::common::level::info);  // as a released library runs
        folder = fs::temp_directory_path() / ("vurex_delvane_bench_" + std::to_string(getpid()));
        fs::create_directories(folder);
        dc::dispersion::data record;
        record.mapMode = 1;
        record.sensitivityData.create(1536, 2048, CV_32F);
        for (int y = 0; y < record.sensitivityData.rows; ++y) {
            auto* row = record.sensitivityData.ptr<float>(y);
            for (int x = 0; x < record.sensitivityData.cols; ++x)
                row[x] = 400.0f + 600.0f * static_cast<float>(x % 256) / 255.0f - 0.001f * static_cast<float>(y);
        }
        record.save(folder.string());
        const std::string text = halvex::tools::synth::chunk_text(folder / "dispersion.xml.gz");
        document.append_child("property").append_child(pugi::node_pcdata).set_value(text.c_str());
        node = document.child("property").first_child();
    }
    ~Chunk()
    {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

const Chunk& chunk()
{
    static const Chunk made;
    return made;
}

void dispersion_chunk_halvex(benchmark::State& state)
{
    const auto& source = chunk();
    for (auto _ : state) {
        const dc::dispersion::data record(source.node, std::nullopt);
        benchmark::DoNotOptimize(record.sensitivityData.data);
    }
}
BENCHMARK(dispersion_chunk_halvex)->Name("dispersion_chunk_2048x1536/halvex")->Unit(benchmark::kMillisecond);

void dispersion_chunk_baseline(benchmark::State& state)
{
    const auto& source = chunk();
    const fs::path file_folder = source.folder / "file_route";
    fs::create_directories(file_folder);
    for (auto _ : state) {
        std::string text = halvex::common::pugixml::node_to_string(source.node);
        halvex::common::remove_chars_inplace(text, "\r\n \t");
        const auto bytes = halvex::common::base64_decode(text);
        std::ofstream(file_folder / "dispersion.xml.gz", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        const dc::dispersion::data record(file_folder.string());  // the storage library reads the .xml.gz file
        fs::remove(file_folder / "dispersion.xml.gz");
        benchmark::DoNotOptimize(record.sensitivityData.data);
    }
}
BENCHMARK(dispersion_chunk_baseline)->Name("dispersion_chunk_2048x1536/baseline")->Unit(benchmark::kMillisecond);
}  // namespace
