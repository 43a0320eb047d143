// Host memory blocks: large blocks are handed out again after they are freed, so a zero-filled one must be zero
// whatever the block held before, and a reused block is as large as asked.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include <gtest/gtest.h>

#include <halvex/data/types/memory_factory.hpp>

namespace memory_host_test {
namespace {
namespace hd = halvex::data;

hd::MemoryFactory::FactoryArgs host(bool zero_fill)
{
    return hd::MemoryFactory::FactoryArgs{hd::Host, std::nullopt, zero_fill};
}

// Sizes on both sides of the size from which blocks are kept for reuse, and a size of a 410 x 410 x 101 cube.
class HostBlocks : public ::testing::TestWithParam<std::uint64_t> {};

TEST_P(HostBlocks, ZeroFilledAfterADirtyBlockOfTheSameSize)
{
    const std::uint64_t bytes = GetParam();
    for (int round = 0; round < 3; ++round) {
        {
            auto dirty = hd::MemoryFactory::create(bytes, host(false));
            ASSERT_EQ(dirty->get_size(), bytes);
            std::memset(dirty->get_mutable(), 0xA5, bytes);
        }
        auto clean = hd::MemoryFactory::create(bytes, host(true));
        ASSERT_EQ(clean->get_size(), bytes);
        const auto* p = static_cast<const unsigned char*>(clean->get_const());
        EXPECT_TRUE(std::all_of(p, p + bytes, [](unsigned char b) { return b == 0; })) << "round " << round;
        // The whole block is there to write.
        std::memset(clean->get_mutable(), 0x5A, bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, HostBlocks,
                         ::testing::Values((std::uint64_t{4} << 20) - 1, std::uint64_t{4} << 20,
                                           std::uint64_t{410} * 410 * 101 * 2 + 7));
}  // namespace
}  // namespace memory_host_test
