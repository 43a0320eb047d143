// The cube kernels' voxel positions by multiplication against plain division: every divisor class (1, powers of
// two, odd, near 2^32) over the numbers where a reciprocal goes wrong first (multiples of d and their neighbours,
// the top of the 32-bit range) and random ones, and positions on both sides of index 2^32.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernels/voxel_index.hpp"

namespace {
namespace k = halvex::cuda::delvane::kernels;

// Builds the numerators for one divisor, which must not be 0 because `top / d` divides by it.
// Repeated values are harmless.
std::vector<std::uint64_t> probes(std::uint64_t d)
{
    constexpr std::uint64_t top = 0xffffffffULL;
    std::vector<std::uint64_t> n{0, 1, 2, top, top - 1, top / 2, top / 2 + 1};
    for (const std::uint64_t q : {std::uint64_t{1}, std::uint64_t{2}, std::uint64_t{3}, top / d, top / d - 1}) {
        // For q = 0, `q * d - 1` wraps to 2^64 - 1. The bound below drops that along with products
        // above 32 bits: d = 0xffffffff gives `top / d - 1` = 0, so only 0 and 1 remain.
        for (const std::uint64_t base : {q * d - 1, q * d, q * d + 1}) {
            if (base <= top) {
                n.push_back(base);
            }
        }
    }
    // Seeded with the divisor, so a failing numerator comes up again on the next run.
    std::mt19937_64 random(d);
    std::uniform_int_distribution<std::uint64_t> any(0, top);
    for (int r = 0; r < 20000; ++r) {
        n.push_back(any(random));
    }
    return n;
}

class Divisor32 : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(Divisor32, QuotientEqualsDivision)
{
    const std::uint64_t d = GetParam();
    // Prepared once and reused for every numerator; only `quotient` runs per probe.
    const k::divisor32 divisor = k::make_divisor32(GetParam());
    for (const std::uint64_t n : probes(d)) {
        ASSERT_EQ(k::quotient(n, divisor), n / d) << n << " / " << d;
    }
}

// The prefix and number form the test's name suffix, so values must stay distinct.
INSTANTIATE_TEST_SUITE_P(Divisors, Divisor32,
                         ::testing::Values(1u, 2u, 3u, 7u, 64u, 101u, 410u, 641u, 65535u, 65536u, 1000003u, 0x7fffffffu,
                                           0x80000000u, 0x80000001u, 0xfffffffeu, 0xffffffffu),
                         [](const auto& row) { return "d" + std::to_string(row.param); });

// `name` becomes the test's name suffix: letters, digits and underscores only, unique in the list.
struct Cube {
    const char* name;
    unsigned int columns;
    unsigned int rows;
    unsigned int channels;
};

class VoxelAt : public ::testing::TestWithParam<Cube> {};

TEST_P(VoxelAt, MatchesDivision)
{
    const Cube cube = GetParam();
    const dim3 dims(cube.columns, cube.rows, cube.channels);
    // Widening the first factor keeps the product in 64 bits: 4096 x 4096 x 300 = 5033164800 would
    // wrap to 738197504 in 32.
    const std::uint64_t elements = std::uint64_t{cube.columns} * cube.rows * cube.channels;
    // Includes indices past the last voxel. The row is not wrapped there: for 410 x 410 x 101,
    // index `elements` gives c = 0, x = 0, y = 410.
    std::vector<std::uint64_t> indices{0, 1, elements - 1, elements, elements + 255};
    for (const std::uint64_t around : {0xffffffffULL, 0x100000000ULL}) {
        for (std::uint64_t i = around - 3; i <= around + 3; ++i) {
            indices.push_back(i);
        }
    }
    std::mt19937_64 random(elements);
    std::uniform_int_distribution<std::uint64_t> any(0, elements + 255);
    for (int r = 0; r < 20000; ++r) {
        indices.push_back(any(random));
    }
    for (const std::uint64_t i : indices) {
        const k::voxel_position p = k::voxel_at(i, dims);
        // Channels vary fastest, then columns: in the same cube, index 41511 is pixel 411, so c =
        // 0, x = 1, y = 1.
        const std::uint64_t pixel = i / cube.channels;
        ASSERT_EQ(p.c, i % cube.channels) << i;
        ASSERT_EQ(p.x, pixel % cube.columns) << i;
        ASSERT_EQ(p.y, pixel / cube.columns) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cubes, VoxelAt,
                         ::testing::Values(Cube{"bench", 410, 410, 101}, Cube{"one_channel", 410, 410, 1},
                                           Cube{"one_column", 1, 5000, 7}, Cube{"single_voxel", 1, 1, 1},
                                           Cube{"past_32_bits", 4096, 4096, 300},
                                           Cube{"wide_channels", 3, 2, 0xfffffff0u}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
