// Reference caches: MeasurementCache::get of a reference file holding a 410 x 410 x 106 u16 cube (about 36 MB), at
// the first call (the load) and at later calls, against reading the file with Measurement directly; the later calls
// also on a 4 x 4 x 3 file, to show they do not depend on the size. And a cached get from 1, 2 and 8 threads against
// a mutex-guarded std::map lookup that copies a shared_ptr out.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include <unistd.h>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <halvex/data/measurement.hpp>
#include <halvex/data/ref_data_order.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/measurement_ref_data.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/processing/measurement_cache.hpp>

namespace {

using namespace halvex::data;
using halvex::processing::MeasurementCache;

// The process id in the name keeps programs running at the same time apart. The directory is
// created at the first call, and later calls return the same path.
std::filesystem::path bench_dir()
{
    static const std::filesystem::path dir = [] {
        auto path = std::filesystem::temp_directory_path() / ("vurex_reference_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return dir;
}

// Writes bench_dir()/<name>.qv3 once, with a columns x rows x bands u16 "raw" item.
std::filesystem::path reference_file(const std::string& name, int columns, int rows, int bands)
{
    // The existence check looks at the name alone, so one name must stand for one size: asking for
    // "large" with other dimensions would return the file already there. The path also has to
    // match where save puts a measurement built with this directory and name.
    const auto path = bench_dir() / (name + ".qv3");
    if (!std::filesystem::exists(path)) {
        Measurement m(bench_dir().string(), name, 10.0, AssemblyData::currentAssemblyData(),
                      std::make_shared<ProductData>("Sim", "0001"),
                      Measurement::time_point(std::chrono::seconds(1700000000)), Measurement::time_point{},
                      "factory.xml", nullptr, std::nullopt, std::nullopt, std::nullopt, "", "", "", 0, 1, 1, 0,
                      Measurement::capabilities_t{}, false, OperatingMode::Internal, std::nullopt);
        cv::Mat cube(rows, columns, CV_16UC(bands));
        // A single-channel view of the same pixels, 410 x 43460 for the large cube, so filling it
        // fills the cube without a copy.
        cv::Mat plane = cube.reshape(1);
        cv::randu(plane, 0, 4096);
        m.addDataElement("raw", {GenericData<std::uint16_t>::create(cube, MemoryFactory::FactoryArgs{})});
        m.save(false, true);
    }
    return path;
}

// 410 x 410 x 106 values of 2 bytes are 35,637,200 bytes.
std::filesystem::path large_file()
{
    return reference_file("large", 410, 410, 106);
}

// 4 x 4 x 3 values of 2 bytes, just 96 bytes of pixels.
std::filesystem::path small_file()
{
    return reference_file("small", 4, 4, 3);
}

// A new cache in every iteration makes each get a first one. Its construction, announce and
// destruction are therefore timed along with the load.
void first_get_halvex(benchmark::State& state)
{
    // Called for its effect: the file has to exist before the reference, which names it by "large"
    // and the directory, is looked up.
    large_file();
    const auto reference = std::make_shared<MeasurementRefData>("large", bench_dir().string(), 0);
    for (auto _ : state) {
        MeasurementCache cache{halvex::data::SessionFile::RefType::any};
        cache.announce(reference, bench_dir());
        benchmark::DoNotOptimize(cache.get(reference));
    }
}

// The file is written, if need be, before the loop, so only reading is timed. This one function is
// the baseline for first and later gets alike.
void load_baseline(benchmark::State& state, std::filesystem::path (*file)())
{
    const auto path = file().string();
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::make_shared<Measurement>(path, true));
    }
}

void later_get_halvex(benchmark::State& state, std::filesystem::path (*file)())
{
    // The stem of ".../large.qv3" is "large", the name the reference needs. Calling file() also
    // makes sure that the file exists.
    const std::string name = file().stem().string();
    const auto reference = std::make_shared<MeasurementRefData>(name, bench_dir().string(), 0);
    MeasurementCache cache{halvex::data::SessionFile::RefType::any};
    cache.announce(reference, bench_dir());
    // Loads the file outside the timing, so the loop measures repeated gets alone.
    cache.get(reference);
    for (auto _ : state) {
        benchmark::DoNotOptimize(cache.get(reference));
    }
}

// One cache shared by the benchmark's threads, loaded once.
struct shared_cache {
    MeasurementCache cache{halvex::data::SessionFile::RefType::any};
    std::shared_ptr<const MeasurementRefData> reference = std::make_shared<MeasurementRefData>("small",
                                                                                               bench_dir().string(), 0);
    // The order matters: write the file, announce the reference, then load it, so that the threads
    // start on a filled cache.
    shared_cache()
    {
        small_file();
        cache.announce(reference, bench_dir());
        cache.get(reference);
    }
};

void threaded_get_halvex(benchmark::State& state)
{
    // One thread constructs this while the others wait, so none enters its loop before the load is
    // done.
    static shared_cache shared;
    for (auto _ : state) {
        benchmark::DoNotOptimize(shared.cache.get(shared.reference));
    }
}

void threaded_get_baseline(benchmark::State& state)
{
    // Static, so the threads contend for one mutex. The map is not changed after its
    // initialization; the lock is there as part of the cost being compared.
    static std::mutex mutex;
    static const std::map<MeasurementRefData, std::shared_ptr<Measurement>, std::less<>> map = [] {
        std::map<MeasurementRefData, std::shared_ptr<Measurement>, std::less<>> m;
        m.emplace(MeasurementRefData("small", bench_dir().string(), 0),
                  std::make_shared<Measurement>(small_file().string(), true));
        return m;
    }();
    // Built from the same values as the map's single entry, so find succeeds and its result is
    // dereferenced without a check. Changing one means changing the other.
    const MeasurementRefData key("small", bench_dir().string(), 0);
    for (auto _ : state) {
        std::shared_ptr<Measurement> copy;
        {
            // The lock covers the lookup and the copy of the pointer, and is released before the
            // copy is used or destroyed.
            std::scoped_lock lock(mutex);
            copy = map.find(key)->second;
        }
        benchmark::DoNotOptimize(copy);
    }
}

}  // namespace

BENCHMARK(first_get_halvex)->Name("reference_get_first_36MB/halvex")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(load_baseline, large, large_file)
    ->Name("reference_get_first_36MB/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(later_get_halvex, large, large_file)->Name("reference_get_later_36MB/halvex")->UseRealTime();
// The same function registered under a second name, since the report needs a baseline for each
// pair. The differing time units do not matter there: it converts to seconds before dividing.
BENCHMARK_CAPTURE(load_baseline, large, large_file)
    ->Name("reference_get_later_36MB/baseline")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(later_get_halvex, small, small_file)->Name("reference_get_later_small/halvex")->UseRealTime();
BENCHMARK_CAPTURE(load_baseline, small, small_file)->Name("reference_get_later_small/baseline")->UseRealTime();
BENCHMARK(threaded_get_halvex)->Name("reference_cached_get/halvex")->Threads(1)->Threads(2)->Threads(8)->UseRealTime();
BENCHMARK(threaded_get_baseline)
    ->Name("reference_cached_get/baseline")
    ->Threads(1)
    ->Threads(2)
    ->Threads(8)
    ->UseRealTime();
