// Real threads on one KX407: readouts share the module's worker and buffers under its lock.
#include <halvex/mods/ketrane/kx407.hpp>

#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kx407_fixture.hpp"

namespace {
namespace kt = halvex::mods::ketrane::testing;
namespace synth = halvex::tools::synth;
namespace hd = halvex::data;

// The serial pass records what each frame gives with no other thread on the module. The threaded
// pass must reproduce those cubes exactly, so mixed-up buffers can show as differing values.
TEST(KX407Concurrency, EightThreadsGetTheSerialCubes)
{
    const auto p = synth::small_ketrane_parameters();
    const auto module = kt::make_module(p);
    const auto dark = kt::reference(p, 100);
    const auto white = kt::reference(p, 3000);
    // Each thread a frame of its own: the ramp plus its index, so a cube read from another thread's frame shows.
    const auto frame_of = [&](int t) {
        // One count between threads stays visible in both results: the raw mean moves by 1, the
        // reflectance by 10000 / (3000 - 100), about 3.4.
        return kt::measurement_by_line(p,
                                       [t](std::uint32_t line) { return static_cast<kt::u16>(line * 64 + 200 + t); });
    };
    constexpr int threads = 8;
    std::vector<std::vector<kt::u16>> serial_raw(threads), serial_ref(threads);
    for (int t = 0; t < threads; ++t) {
        auto m = frame_of(t);
        module->cubalize_raw(m, nullptr);
        serial_raw[t] = kt::cube_values<kt::u16>(*m);
        module->cubalize_ref(m, dark.get(), white.get(), nullptr, nullptr);
        serial_ref[t] = kt::cube_values<kt::u16>(*m);
    }
    // Both vectors have their full size before a thread starts, and each thread writes its own
    // slot alone, so the results need no lock.
    std::vector<std::vector<kt::u16>> raw(threads), ref(threads);
    {
        // The jthreads join when this block ends; without it the comparison below could read slots
        // still being written.
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&, t] {
                // Each round overwrites the slot, so the values compared are those of the fifth.
                for (int round = 0; round < 5; ++round) {
                    auto m = frame_of(t);
                    module->cubalize_raw(m, nullptr);
                    raw[t] = kt::cube_values<kt::u16>(*m);
                    module->cubalize_ref(m, dark.get(), white.get(), nullptr, nullptr);
                    ref[t] = kt::cube_values<kt::u16>(*m);
                }
            });
        }
    }
    for (int t = 0; t < threads; ++t) {
        EXPECT_EQ(raw[t], serial_raw[t]) << t;
        EXPECT_EQ(ref[t], serial_ref[t]) << t;
    }
}
}  // namespace
