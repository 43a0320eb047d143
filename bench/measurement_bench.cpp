// Saving and loading a measurement of about 77 MB (a 2048 x 1536 16-bit raw frame and a 410 x 410 x 106 float cube)
// against writing and reading the same number of bytes with plain stdio, uncompressed and snappy-compressed.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_file.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/data/types/product_data.hpp>

namespace {

namespace data = halvex::data;
namespace fs = std::filesystem;

// The folder of the benchmark's files, removed when the program ends.
struct BenchFolder {
    // The process id keeps two runs at the same time from sharing, and at their end deleting, one
    // folder.
    fs::path path = fs::temp_directory_path() / ("vurex_measurement_bench_" + std::to_string(::getpid()));
    BenchFolder() { fs::create_directories(path); }
    // The overload with an error code is used because the throwing one would end the program if it
    // failed inside a destructor.
    ~BenchFolder()
    {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
};

fs::path bench_folder()
{
    // big_measurement calls this while it builds its own static, so the folder is finished first
    // and, statics being destroyed in reverse order, removed after the measurement is gone.
    static const BenchFolder folder;
    return folder.path;
}

// Pseudo-random 12-bit raw data and a smooth cube, so that compression has realistic work.
std::shared_ptr<data::Measurement> big_measurement()
{
    static const auto measurement = [] {
        auto m = std::make_shared<data::Measurement>(
            bench_folder().string(), "bench", 10.0, data::AssemblyData::currentAssemblyData(),
            std::make_shared<const data::ProductData>("Cam", "SN"), data::Measurement::time_point{},
            data::Measurement::time_point{}, "", nullptr, std::nullopt, std::nullopt, std::nullopt, "", "", "", 0, 0, 1,
            0, data::Measurement::capabilities_t{}, false, data::OperatingMode::Software, std::nullopt);
        // The frame is 1536 * 2048 * 2 = 6,291,456 bytes and the cube below 410 * 410 * 106 * 4 =
        // 71,274,400, together about 77.6 million.
        auto raw = data::GenericData<unsigned short>::create(1536, 2048, 1, data::MemoryFactory::FactoryArgs{});
        auto* pixels = static_cast<unsigned short*>(raw->memory()->get_mutable());
        std::uint32_t state = 12345;
        for (std::uint64_t i = 0; i < raw->length(); ++i) {
            // The unsigned product wraps at 32 bits by design, and the shift by 20 keeps the top
            // 12 bits, 0 to 4095, which vary better than the low bits of such a generator. The
            // fixed seed gives the same pixels in each run.
            state = state * 1664525u + 1013904223u;
            pixels[i] = static_cast<unsigned short>(state >> 20);
        }
        auto cube = data::GenericData<float>::create(410, 410, 106, data::MemoryFactory::FactoryArgs{});
        auto* values = static_cast<float*>(cube->memory()->get_mutable());
        for (std::uint64_t i = 0; i < cube->length(); ++i) {
            // A ramp from 0 to 4098 * 0.25 = 1024.5 that starts again every 4099 values; quarters
            // are exact in float.
            values[i] = static_cast<float>(i % 4099) * 0.25f;
        }
        auto wavelengths = std::make_shared<const std::vector<std::uint32_t>>(106, 500u);
        m->addDataElement("raw", {raw});
        m->addDataElement(data::literals::cube_name,
                          {std::make_shared<data::ProcDataGen>(std::make_shared<const data::Cube>(
                              cube->freeze(), wavelengths, data::CaptureMode::Cube_Reflectance))});
        return m;
    }();
    return measurement;
}

// Switches compression off and leaves it off. A caller that measures with compression must
// therefore set it after this call or, as save and load do, call this only once its loop is done.
std::uint64_t file_bytes()
{
    data::measurement_file::set_compression(false);
    return data::measurement_file::encode(*big_measurement(), false, "", "bench").size();
}

void save(benchmark::State& state, bool compressed)
{
    const auto m = big_measurement();
    data::measurement_file::set_compression(compressed);
    for (auto _ : state) {
        benchmark::DoNotOptimize(m->save(false, true));
    }
    // The rate counts uncompressed bytes in the snappy case too, so that it can be compared with
    // the plain case and the baseline.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes()));
}

void load(benchmark::State& state, bool compressed)
{
    const auto m = big_measurement();
    data::measurement_file::set_compression(compressed);
    // The file is written here, under the setting just chosen, so loading does not depend on a
    // save benchmark having run before, for example when a filter selects only this one.
    m->save(false, true);
    for (auto _ : state) {
        data::Measurement loaded(m->getFilePath(), true);
        benchmark::DoNotOptimize(loaded.getData().size());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file_bytes()));
}

// The baselines move the uncompressed file's bytes with stdio: one buffer written to a new file, or read back.
void write_baseline(benchmark::State& state)
{
    const std::vector<std::uint8_t> bytes(file_bytes(), 7);
    const auto path = bench_folder() / "baseline.bin";
    for (auto _ : state) {
        std::FILE* file = std::fopen(path.c_str(), "wb");
        benchmark::DoNotOptimize(std::fwrite(bytes.data(), 1, bytes.size(), file));
        // Closing belongs to the timed part because it hands stdio's remaining buffer to the
        // system. Nothing forces the data onto the disk.
        std::fclose(file);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void read_baseline(benchmark::State& state)
{
    const auto size = file_bytes();
    const auto path = bench_folder() / "baseline.bin";
    {
        // The file is made here so that the benchmark also runs alone; the block frees the buffer
        // before timing starts.
        const std::vector<std::uint8_t> bytes(size, 7);
        std::FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    for (auto _ : state) {
        // The buffer is made as the reader makes its own (a fresh mapping, huge pages advised), so the ratio
        // compares reading, not two ways of allocating.
        const std::size_t mapped = (size + (2u << 20) - 1) / (2u << 20) * (2u << 20);
        // The size is rounded up to whole 2 MiB pages: 5,000,000 bytes become 3 * 2,097,152 =
        // 6,291,456. The pages are first touched inside fread, so the cost of faulting them in is
        // timed as well.
        void* bytes = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ::madvise(bytes, mapped, MADV_HUGEPAGE);
        std::FILE* file = std::fopen(path.c_str(), "rb");
        benchmark::DoNotOptimize(std::fread(bytes, 1, size, file));
        std::fclose(file);
        ::munmap(bytes, mapped);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

// Real time is used because waiting for files does not show up in processor time.
BENCHMARK_CAPTURE(save, plain, false)->Name("save/halvex")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(write_baseline)->Name("save/baseline")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(save, snappy, true)
    ->Name("save_snappy/halvex")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
// The same function is registered again so that the snappy pair has a baseline under its own name;
// it still moves the uncompressed number of bytes.
BENCHMARK(write_baseline)->Name("save_snappy/baseline")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(load, plain, false)->Name("load/halvex")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(read_baseline)->Name("load/baseline")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK_CAPTURE(load, snappy, true)
    ->Name("load_snappy/halvex")
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
BENCHMARK(read_baseline)->Name("load_snappy/baseline")->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace
