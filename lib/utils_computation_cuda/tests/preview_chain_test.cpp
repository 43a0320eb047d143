// The preview of a cube as the camera module makes it on the GPU: one band cut out, scaled so its mean lands at
// 127.5 and clipped at 255, then converted to 8 bits; against the same arithmetic on the host.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/cuda/computation/convert_to.hpp>
#include <halvex/cuda/computation/extract_channel.hpp>
#include <halvex/cuda/computation/normalize.hpp>
#include <halvex/data/types/generic_data.hpp>

#include "gpu_buffers.hpp"

namespace halvex::cuda::computation::testing::preview_chain_test {
namespace {
namespace hd = halvex::data;

constexpr std::uint64_t columns = 17;
constexpr std::uint64_t rows = 9;
constexpr std::uint64_t bands = 5;
constexpr unsigned int preview_band = 3;

std::vector<unsigned short> frozen_cube_values()
{
    std::vector<unsigned short> values(columns * rows * bands);
    for (std::size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<unsigned short>((i * 2654435761u >> 9) % 4096);
    }
    return values;
}

/// The preview on the host: the band's mean in double, x * (127.5 / mean) rounded to float, clipped at 255,
/// truncated.
std::vector<unsigned char> host_preview(const std::vector<unsigned short>& cube)
{
    std::vector<double> band;
    double sum = 0;
    for (std::uint64_t p = 0; p < columns * rows; ++p) {
        band.push_back(cube[p * bands + preview_band]);
        sum += band.back();
    }
    const double scale = 127.5 / (sum / static_cast<double>(band.size()));
    std::vector<unsigned char> preview;
    for (const double x : band) {
        const float r = static_cast<float>(scale * x);
        preview.push_back(static_cast<unsigned char>(r > 255.0f ? 255.0f : r));
    }
    return preview;
}

std::shared_ptr<hd::IGenericData> gpu_preview(const std::shared_ptr<const hd::IGenericData>& cube)
{
    const auto band = extractChannel(cube, preview_band, false);
    normalizeInPlaceScaled(band, 127.5f, -1.0f, 255.0f);
    return convertTo<unsigned char>(band, 1.0f);
}

class PreviewChain : public GpuTest, public ::testing::WithParamInterface<hd::MemoryType> {};

TEST_P(PreviewChain, MatchesTheHostArithmeticBitForBit)
{
    const auto values = frozen_cube_values();
    const auto cube = make_buffer<unsigned short>(columns, rows, bands, values, gpu_args(std::nullopt, GetParam()));
    const auto preview = std::dynamic_pointer_cast<hd::GenericData<unsigned char>>(gpu_preview(cube->freeze()));
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->getMemoryType(), GetParam()) << "managed memory takes the host conversion";
    EXPECT_EQ(preview->getColumns(), columns);
    EXPECT_EQ(preview->getRows(), rows);
    EXPECT_EQ(values_of(*preview), host_preview(values));
}

INSTANTIATE_TEST_SUITE_P(Memory, PreviewChain, ::testing::Values(hd::CudaOptimized, hd::CudaManaged),
                         [](const auto& row) { return row.param == hd::CudaOptimized ? "optimized" : "managed"; });

}  // namespace
}  // namespace halvex::cuda::computation::testing::preview_chain_test
