// The preview of a cube on both routes: the device's preview of a cube in CUDA memory has the host's scales.
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include <halvex/common/settings_file.hpp>
#include <halvex/data/item_names.hpp>

#include "delvane1_fixture.hpp"

namespace {
namespace test = halvex::mods::delvane::test;
namespace synth = halvex::tools::synth;
namespace hd = halvex::data;
namespace lit = hd::literals;

struct PreviewCase {
    const char* name;
    int depth;       // of the cube
    double low;      // the cube's value in its even columns
    double high;     // and in its odd ones
    bool normalise;  // with the default factor 0.5: the mean maps to 127.5
    double expected_low;
    double expected_high;
};

class DelvanePreview : public ::testing::TestWithParam<PreviewCase> {};

TEST_P(DelvanePreview, HasTheHostsScales)
{
    const PreviewCase& c = GetParam();
    const auto p = synth::small_delvane_parameters();
    const auto state = test::make_state(p);
    // In CUDA memory where a device is used, in host memory otherwise.
    std::shared_ptr<hd::IGenericData> buffer;
    const auto fill = [&](auto* values, std::shared_ptr<hd::IGenericData> made) {
        for (std::size_t i = 0; i < made->length(); ++i)
            values[i] = static_cast<std::remove_pointer_t<decltype(values)>>((i / 3) % 2 == 0 ? c.low : c.high);
        buffer = std::move(made);
    };
    const hd::MemoryFactory::FactoryArgs args{hd::CudaOptimized};
    if (c.depth == CV_8U) {
        auto made = hd::GenericData<unsigned char>::create(4, 6, 3, args);
        fill(static_cast<unsigned char*>(made->memory()->get_mutable()), made);
    } else if (c.depth == CV_16U) {
        auto made = hd::GenericData<unsigned short>::create(4, 6, 3, args);
        fill(static_cast<unsigned short*>(made->memory()->get_mutable()), made);
    } else {
        auto made = hd::GenericData<float>::create(4, 6, 3, args);
        fill(static_cast<float*>(made->memory()->get_mutable()), made);
    }
    std::shared_ptr<const hd::IGenericData> cube = buffer->freeze();
    auto m = test::raw_measurement(p);
    state->extractPreviewFromCube(m, cube, nullptr, c.normalise);
    const auto preview = hd::mat_from_measurement(m, lit::preview_name);
    ASSERT_TRUE(preview);
    ASSERT_EQ(preview->type(), CV_8UC1);
    EXPECT_EQ(preview->at<std::uint8_t>(0, 0), c.expected_low);
    EXPECT_EQ(preview->at<std::uint8_t>(3, 5), c.expected_high);
}

INSTANTIATE_TEST_SUITE_P(
    Module, DelvanePreview,
    ::testing::Values(PreviewCase{"float_10000_gives_255", CV_32F, 10000, 10000, false, 255, 255},
                      PreviewCase{"sixteen_bit_4000_gives_250", CV_16U, 4000, 4000, false, 250, 250},
                      PreviewCase{"eight_bit_as_it_is", CV_8U, 7, 200, false, 7, 200},
                      PreviewCase{"reflectance_above_10000_clips", CV_32F, 0, 20000, false, 0, 255},
                      // 0 and twice the mean: 0 and 2 x 127.5, exact on both routes.
                      PreviewCase{"normalised_mean_to_127_5", CV_16U, 0, 400, true, 0, 255},
                      PreviewCase{"normalised_float", CV_32F, 0, 3.5, true, 0, 255}),
    [](const auto& row) { return std::string(row.param.name); });
}  // namespace
