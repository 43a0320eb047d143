// A plug-in evaluated again on cubes of the format it saw last allocates no buffer: every buffer's memory is an
// array of the host memory, so this program counts the large array allocations.
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "evaluation_support.hpp"

namespace {
std::atomic<std::size_t> large_arrays{0};
}  // namespace

void* operator new[](std::size_t size)
{
    if (size >= 4096) {
        ++large_arrays;
    }
    if (void* memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace {
TEST(SteadyStateAllocation, AllocatesNoBufferOnceTheFormatIsKnown)
{
    // One-number outputs: their host copies are small, so every large array would be a node's or the cube's.
    const halvex::userplugin::Userplugin<unsigned char> plugin(halvex::test::plugin_document(
        halvex::test::input("w", "wavelength", "650") + halvex::test::input("lo", "wavelength", "300") +
        halvex::test::input("hi", "wavelength", "10000") + R"(
        <output_data><accumulate method="sum"><operator type="multiply"><variable ref="w"/><cube/></operator>
            </accumulate></output_data>
        <output_data><accumulate method="median"><range ref_min="lo" ref_max="hi" method="median"/></accumulate>
            </output_data>
        <output_data><count target="2"><threshold threshold="1"><variable ref="w"/></threshold></count>
            </output_data>)"));
    std::vector<unsigned short> values(64 * 64 * 5);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<unsigned short>(i % 7);
    }
    const auto cube = halvex::test::cube_of<unsigned short>(64, 64, 5, values, {450, 550, 650, 750, 850});
    const std::size_t at_start = large_arrays.load();
    const auto first = plugin.evaluate(cube.get());
    const std::size_t before = large_arrays.load();
    EXPECT_GT(before, at_start);  // the first evaluation makes the buffers
    const auto second = plugin.evaluate(cube.get());
    EXPECT_EQ(large_arrays.load(), before);
    ASSERT_EQ(second.size(), 3U);
    for (std::size_t i = 0; i < second.size(); ++i) {
        EXPECT_EQ(halvex::test::values_of(*second[i].data), halvex::test::values_of(*first[i].data)) << i;
    }
}
}  // namespace
