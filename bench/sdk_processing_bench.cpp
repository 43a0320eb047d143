// The cost of the C boundary of processing: vurex_proc_cont_apply against ProcessingContext::apply on the same
// context and the same 64 x 64 measurement, with the simulated product's empty cubalizer (apply_c). And the latency of
// vurex_proc_cont_set_args issued while another thread builds a context from a session file of one 2048 x 1088 u16
// frame, which holds the context registry for the whole construction, against the same call on an idle registry
// (set_args_during_create): about the construction's time, by design.
#include <vurex.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include <halvex/processing/processing_context.hpp>
#include <halvex/test/build_paths.hpp>

#include "processing_fixtures.hpp"
#include "registries.hpp"

namespace {

struct Handles {
    int context;
    int scene;
    int session;  // one 2048 x 1088 frame
};

/// The library started once for the program, with a context on the sample calibration and the files loaded.
Handles handles()
{
    static const Handles loaded = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "vurex_bench_XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            std::abort();
        }
        const auto sample = halvex::test::sample_calibrations() / "simproduct";
        std::ifstream in(sample / "init.xml", std::ios::binary);
        const std::string document{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        halvex::tools::write_processing_fixtures(folder, document);
        halvex::tools::write_frame_session(folder + "/large.qv3s", document, 2048, 1088);
        std::filesystem::create_directories(folder + "/settings");
        Handles h{};
        int calib = 0;
        if (vurex_init((folder + "/settings").c_str(), VUREX_LOG_LEVEL_ERROR) != VUREX_STATUS_OK ||
            vurex_calib_create_from_path(sample.c_str(), &calib) != VUREX_STATUS_OK ||
            vurex_proc_cont_create_from_calib(calib, &h.context) != VUREX_STATUS_OK ||
            vurex_measurement_load((folder + "/named/scene.qv3").c_str(), &h.scene) != VUREX_STATUS_OK ||
            vurex_session_file_load((folder + "/large.qv3s").c_str(), &h.session) != VUREX_STATUS_OK) {
            std::abort();
        }
        return h;
    }();
    return loaded;
}

void apply_c_halvex(benchmark::State& state)
{
    const auto h = handles();
    for (auto _ : state) {
        if (vurex_proc_cont_apply(h.context, h.scene) != VUREX_STATUS_OK) {
            state.SkipWithError(vurex_get_last_error_msg());
            break;
        }
    }
}
BENCHMARK(apply_c_halvex)->Name("apply_c/halvex");

// The same context and measurement object, called directly.
void apply_c_baseline(benchmark::State& state)
{
    const auto h = handles();
    const auto context = halvex::sdk::lookup(halvex::sdk::_procContVault, h.context);
    const auto scene = halvex::sdk::lookup(halvex::sdk::_mesuVault, h.scene);
    for (auto _ : state) {
        if (!context->apply(scene)) {
            state.SkipWithError("not processed");
            break;
        }
    }
}
BENCHMARK(apply_c_baseline)->Name("apply_c/baseline");

/// Times one vurex_proc_cont_set_args per iteration; with `during_create`, issued just after another thread
/// started a vurex_proc_cont_create_from_session_file, so it waits for most of that construction.
void set_args(benchmark::State& state, bool during_create)
{
    const auto h = handles();
    int mode = 0;
    for (auto _ : state) {
        std::atomic<bool> started{false};
        std::jthread builder;
        if (during_create) {
            builder = std::jthread([&] {
                started = true;
                started.notify_one();
                int made = 0;
                if (vurex_proc_cont_create_from_session_file(h.session, &made) != VUREX_STATUS_OK) {
                    std::abort();
                }
                vurex_proc_cont_free(&made);
            });
            started.wait(false);
        }
        const auto begin = std::chrono::steady_clock::now();
        const int status = vurex_proc_cont_set_args(h.context, vurex_proc_args_t{mode, 0});
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count());
        if (status != VUREX_STATUS_OK) {
            state.SkipWithError(vurex_get_last_error_msg());
            break;
        }
        mode = (mode + 1) % 3;
    }
}

void set_args_during_create_halvex(benchmark::State& state)
{
    set_args(state, true);
}
BENCHMARK(set_args_during_create_halvex)->Name("set_args_during_create/halvex")->UseManualTime();

void set_args_during_create_baseline(benchmark::State& state)
{
    set_args(state, false);
}
BENCHMARK(set_args_during_create_baseline)->Name("set_args_during_create/baseline")->UseManualTime();

}  // namespace
