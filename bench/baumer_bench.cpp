// Unpacking a 2048 x 1536 packed Baumer frame (Mono12p, Mono12Packed, Mono10p) into 16-bit pixels: our unpacking on
// the Baumer pool with one job and with four, each against a plain scalar loop over the same bytes (targets: at
// most 1.1 with one job, at most 0.4 with four), and with one job against a memcpy of the packed bytes (reported).
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <halvex/mods/baumer/baumer_thread_pool.hpp>
#include <halvex/mods/baumer/sensor_unpacking.hpp>

namespace {
using halvex::mods::baumer::packed_layout;

// The product is 3,145,728 pixels, a multiple of both 2 and 4. The scalar loop depends on this,
// since it handles whole groups only and would leave trailing pixels unwritten for other sizes.
constexpr std::uint64_t width = 2048;
constexpr std::uint64_t height = 1536;
constexpr std::uint64_t count = width * height;

// Passed by value into the benchmarks; the name points to a string literal, so copies stay valid
// for the whole run.
struct Format {
    const char* name;
    packed_layout layout;
};
constexpr Format formats[] = {{"Mono12p", packed_layout::mono12_lsb_first},
                              {"Mono12Packed", packed_layout::mono12_msb_first},
                              {"Mono10p", packed_layout::mono10_lsb_first}};

// The fixed seed gives equal bytes for equal sizes, so the library and the baselines work on the
// same input in every run.
std::vector<std::uint8_t> random_bytes(std::uint64_t size)
{
    std::vector<std::uint8_t> bytes(size);
    std::mt19937 random(11);
    for (auto& byte : bytes) {
        byte = static_cast<std::uint8_t>(random());
    }
    return bytes;
}

// Sizes the input for both sides. The scalar loop reads 3 bytes per 2 pixels at 12 bits, 4,718,592
// in all, and 5 bytes per 4 pixels at 10 bits, 3,932,160 in all; a shorter buffer would be read
// past its end.
std::uint64_t packed_size(packed_layout layout)
{
    return halvex::mods::baumer::packed_bytes_required(layout, count);
}

// The plain loop a reader would write, one group at a time.
void scalar_unpack(const std::uint8_t* in, std::uint16_t* out, packed_layout layout)
{
    // Four 10-bit pixels lie in 5 bytes, lowest bits first. Bytes 34 56 78 (hex) begin with pixel
    // 0x34 | (2 << 8) = 0x234, then 0x15 | (8 << 6) = 0x215.
    if (layout == packed_layout::mono10_lsb_first) {
        for (std::uint64_t g = 0; g < count / 4; ++g) {
            const std::uint8_t* b = in + 5 * g;
            out[4 * g] = static_cast<std::uint16_t>(b[0] | ((b[1] & 0x03) << 8));
            out[4 * g + 1] = static_cast<std::uint16_t>((b[1] >> 2) | ((b[2] & 0x0F) << 6));
            out[4 * g + 2] = static_cast<std::uint16_t>((b[2] >> 4) | ((b[3] & 0x3F) << 4));
            out[4 * g + 3] = static_cast<std::uint16_t>((b[3] >> 6) | (b[4] << 2));
        }
        return;
    }
    const bool msb = layout == packed_layout::mono12_msb_first;
    for (std::uint64_t g = 0; g < count / 2; ++g) {
        const std::uint8_t* b = in + 3 * g;
        // The two 12-bit layouts differ only in the first pixel of a group. Bytes 12 34 56 (hex)
        // give 0x124 here and 0x412 in the other branch, while the second pixel is 0x563 in both.
        if (msb) {
            out[2 * g] = static_cast<std::uint16_t>((b[0] << 4) | (b[1] & 0x0F));
            out[2 * g + 1] = static_cast<std::uint16_t>((b[2] << 4) | (b[1] >> 4));
        } else {
            out[2 * g] = static_cast<std::uint16_t>(b[0] | ((b[1] & 0x0F) << 8));
            out[2 * g + 1] = static_cast<std::uint16_t>((b[1] >> 4) | (b[2] << 4));
        }
    }
}

// Times the library's unpacking for a given job count. Input and output buffers are allocated
// once, so the loop measures only the unpacking.
void unpack_halvex(benchmark::State& state, Format format, int jobs)
{
    const auto bytes = random_bytes(packed_size(format.layout));
    std::vector<std::uint16_t> out(count);
    halvex::mods::baumer::getBaumerThreadPool();  // made before timing
    for (auto _ : state) {
        halvex::mods::baumer::unpack_pixels(bytes.data(), bytes.size(), format.layout, out.data(), count, jobs);
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler treat the pixels as observed, so the stores of an iteration cannot be
        // dropped although nothing reads them.
        benchmark::ClobberMemory();
    }
    // Counts the packed input, not the larger 16-bit output, so the throughput is on the same
    // scale as that of the memcpy baseline.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void unpack_baseline(benchmark::State& state, Format format)
{
    const auto bytes = random_bytes(packed_size(format.layout));
    std::vector<std::uint16_t> out(count);
    for (auto _ : state) {
        scalar_unpack(bytes.data(), out.data(), format.layout);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// A floor for comparison: it moves the packed bytes without widening them, so its output buffer
// has the packed size rather than one element per pixel.
void copy_baseline(benchmark::State& state, Format format)
{
    const auto bytes = random_bytes(packed_size(format.layout));
    std::vector<std::uint8_t> out(bytes.size());
    for (auto _ : state) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

const bool registered = [] {
    for (const Format& format : formats) {
        const std::string op = std::string("unpack_") + format.name;
        benchmark::RegisterBenchmark((op + "_1job/halvex").c_str(), unpack_halvex, format, 1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((op + "_1job/baseline").c_str(), unpack_baseline, format)
            ->Unit(benchmark::kMillisecond);
        // Wall time is needed here, because CPU time is taken from the benchmark's own thread and
        // would miss work done by pool threads. The baseline of this pair uses it too, so that the
        // ratio compares like with like.
        benchmark::RegisterBenchmark((op + "_4jobs/halvex").c_str(), unpack_halvex, format, 4)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        // Still the single-threaded scalar loop: this pair shows what four jobs gain over plain
        // code, not over one job.
        benchmark::RegisterBenchmark((op + "_4jobs/baseline").c_str(), unpack_baseline, format)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
        // The same measurement as the one-job case, registered again under a name that pairs it
        // with the memcpy baseline.
        benchmark::RegisterBenchmark((op + "_vs_memcpy/halvex").c_str(), unpack_halvex, format, 1)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((op + "_vs_memcpy/baseline").c_str(), copy_baseline, format)
            ->Unit(benchmark::kMillisecond);
    }
    return true;
}();

}  // namespace
