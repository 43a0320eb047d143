// get_product of a calibration whose module is built, against copying a std::shared_ptr (what it must cost at
// least), from 1 and 8 threads on one shared calibration: the sections are read per measurement by many threads.
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include <halvex/common/log.hpp>
#include <halvex/common/seam_registry.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/ketrane/register.hpp>
#include <halvex/mods/product.hpp>

namespace {
const halvex::factory::Calibration& built_calibration()
{
    static const auto calibration = [] {
        // As a released library runs: the per-call debug line of get_product is not written.
        halvex::set_global_loglevel(halvex::common::level::info);
        static halvex::common::SeamRegistry seams;
        halvex::factory::ModuleRegistry registry(seams);
        halvex::mods::ketrane::register_module(registry);
        auto loaded = std::make_shared<halvex::factory::Calibration>(
            R"(<configuration><product plugin="SIMPRODUCT" displayName="Sim">)"
            R"(<property id="serialNumber" value="1"/></product></configuration>)",
            "", "init_bench.xml", "", true, std::nullopt, std::nullopt);
        (void)loaded->get_product();
        return loaded;
    }();
    return *calibration;
}

void get_product_halvex(benchmark::State& state)
{
    const auto& calibration = built_calibration();
    for (auto _ : state) {
        benchmark::DoNotOptimize(calibration.get_product());
    }
}
BENCHMARK(get_product_halvex)->Name("get_product/halvex")->Threads(1)->Threads(8)->UseRealTime();

void get_product_baseline(benchmark::State& state)
{
    static const auto module = built_calibration().get_product();
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::shared_ptr<halvex::mods::IProduct>(module));
    }
}
BENCHMARK(get_product_baseline)->Name("get_product/baseline")->Threads(1)->Threads(8)->UseRealTime();
}  // namespace
