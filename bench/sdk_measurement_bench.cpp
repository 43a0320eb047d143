// vurex_measurement_get_data_image hands out a view of the item, so a 70 MB cube costs what a 1 KiB cube costs:
// get_data_image_cube (70 MB against 1 KiB, same code path) should be near 1. For scale, cube_view_or_copy sets the
// same call against a memcpy of the cube.
#include <vurex.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fixture_builder.hpp"

namespace {

constexpr std::uint64_t columns = 410;
constexpr std::uint64_t rows = 410;
constexpr std::uint64_t bands = 101;  // 410 x 410 x 101 floats: 68 MB

struct Handles {
    int large;  // 410 x 410 x 101 float cube
    int small;  // 4 x 4 x 16 float cube: 1 KiB
};

/// The library started once for the program, with the two measurements loaded.
Handles measurements()
{
    static const Handles handles = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "vurex_bench_XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            std::abort();
        }
        halvex::tools::write_cube_measurement(folder, "large", columns, rows, bands, 16);
        halvex::tools::write_cube_measurement(folder, "small", 4, 4, 16, 16);
        std::filesystem::create_directories(folder + "/settings");
        Handles loaded{};
        if (vurex_init((folder + "/settings").c_str(), VUREX_LOG_LEVEL_ERROR) != VUREX_STATUS_OK ||
            vurex_measurement_load((folder + "/large.qv3").c_str(), &loaded.large) != VUREX_STATUS_OK ||
            vurex_measurement_load((folder + "/small.qv3").c_str(), &loaded.small) != VUREX_STATUS_OK) {
            std::abort();
        }
        std::filesystem::remove_all(folder);
        return loaded;
    }();
    return handles;
}

void get_image(benchmark::State& state, int mesu, const char* key)
{
    vurex_imbuffer_t image{};
    for (auto _ : state) {
        if (vurex_measurement_get_data_image(mesu, key, &image) != VUREX_STATUS_OK) {
            state.SkipWithError(vurex_get_last_error_msg());
            break;
        }
        benchmark::DoNotOptimize(image);
    }
    state.counters["item_bytes"] = image.length;
}

void get_data_image_cube_halvex(benchmark::State& state)
{
    get_image(state, measurements().large, "cube");
}
BENCHMARK(get_data_image_cube_halvex)->Name("get_data_image_cube/halvex");

// The same call on a 1 KiB cube: what the call costs with next to no data.
void get_data_image_cube_baseline(benchmark::State& state)
{
    get_image(state, measurements().small, "cube");
}
BENCHMARK(get_data_image_cube_baseline)->Name("get_data_image_cube/baseline");

void cube_view_or_copy_halvex(benchmark::State& state)
{
    get_image(state, measurements().large, "cube");
}
BENCHMARK(cube_view_or_copy_halvex)->Name("cube_view_or_copy/halvex")->Unit(benchmark::kMicrosecond);

// What handing out a copy of the cube would cost at the least.
void cube_view_or_copy_baseline(benchmark::State& state)
{
    vurex_imbuffer_t image{};
    if (vurex_measurement_get_data_image(measurements().large, "cube", &image) != VUREX_STATUS_OK) {
        state.SkipWithError(vurex_get_last_error_msg());
        return;
    }
    std::vector<std::uint8_t> copy(static_cast<std::size_t>(image.length));
    for (auto _ : state) {
        std::memcpy(copy.data(), image.raw, copy.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(cube_view_or_copy_baseline)->Name("cube_view_or_copy/baseline")->Unit(benchmark::kMicrosecond);

}  // namespace
