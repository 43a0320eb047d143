// Previews from raw frames and cubes, projected pan images and exposure metrics.
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/data/item_names.hpp>
#include <halvex/data/types/profile_data.hpp>
#include <halvex/test/recording_sink.hpp>

#include "cube_preview.hpp"
#include "delvane1_fixture.hpp"

namespace {
namespace delvane = halvex::mods::delvane;
namespace detail = delvane::detail;
namespace test = delvane::test;
namespace synth = halvex::tools::synth;
namespace hd = halvex::data;
namespace hc = halvex::common;
namespace lit = hd::literals;

// Checks how a Delvane module turns raw frames and cubes into 8-bit previews and exposure figures.
// The first tests call the detail helpers directly, one for the choice of cube channel and one for
// the scaling of values. The fixtures then build a module from small synthetic parameters, run it
// on a generated measurement and read the result back as an item of that same measurement. Plain
// and pan cameras have a fixture each, because they store different items. The exposure test runs
// two modules on one measurement.
struct Channel {
    const char* name;
    std::uint64_t cube_channels, physical_channels;
    std::uint32_t principal;
    int expected;
};
void PrintTo(const Channel& row, std::ostream* out)
{
    *out << row.name;
}
class DelvanePreviewChannel : public ::testing::TestWithParam<Channel> {};

// The expected channel is principal * cube_channels / physical_channels, rounded, then held to the
// last cube channel: 20 * 102 / 51 = 40; 2 * 3 / 4 = 1.5 gives 2; 3 * 2 / 4 = 1.5 also rounds to
// 2, but a two-channel cube ends at 1; 3 * 1 / 4 = 0.75 rounds to 1 and is held to 0.
TEST_P(DelvanePreviewChannel, ScalesThePrincipalChannelToTheCube)
{
    const auto& row = GetParam();
    EXPECT_EQ(detail::preview_channel(row.cube_channels, row.physical_channels, row.principal), row.expected);
}
INSTANTIATE_TEST_SUITE_P(Channels, DelvanePreviewChannel,
                         ::testing::Values(Channel{"twice_the_physical_channels", 102, 51, 20, 40},
                                           Channel{"half_rounds_away_from_zero", 3, 4, 2, 2},
                                           Channel{"held_within_the_cube", 2, 4, 3, 1},
                                           Channel{"one_channel_cube", 1, 4, 3, 0}),
                         [](const auto& row) { return std::string(row.param.name); });

cv::Mat preview_of(const cv::Mat& channel, std::optional<float> factor)
{
    // The clone owns its pixels, so the returned image does not depend on the temporary preview,
    // which is gone after this statement.
    return detail::preview_from_cube_host(*hd::genericdata_from_mat(channel, false), 0, factor)->to_mat_const().clone();
}

TEST(DelvaneCubePreview, ScalesByElementTypeOrNormalises)
{
    // Without a factor the element type decides the scale: 16-bit counts are divided by 16, so
    // 4000 gives 250; a float 10000 gives the full 255; bytes pass through unchanged.
    EXPECT_EQ(preview_of(cv::Mat(2, 2, CV_16UC1, cv::Scalar(4000)), std::nullopt).at<std::uint8_t>(1, 1), 250);
    EXPECT_EQ(preview_of(cv::Mat(2, 2, CV_32FC1, cv::Scalar(10000)), std::nullopt).at<std::uint8_t>(0, 1), 255);
    EXPECT_EQ(preview_of(cv::Mat(2, 2, CV_8UC1, cv::Scalar(77)), std::nullopt).at<std::uint8_t>(1, 0), 77);
    // Mean 200 maps to 127.5.
    const cv::Mat normalised = preview_of((cv::Mat_<std::uint16_t>(1, 2) << 100, 300), 0.5f);
    // The scale is 0.5 * 255 / 200 = 0.6375, so 100 becomes 63.75 and 300 becomes 191.25, each
    // rounded to the nearest byte.
    EXPECT_EQ(normalised.at<std::uint8_t>(0, 0), 64);
    EXPECT_EQ(normalised.at<std::uint8_t>(0, 1), 191);
    // A black channel has mean zero, which cannot serve as a divisor; its preview has to stay
    // black.
    EXPECT_EQ(cv::countNonZero(preview_of(cv::Mat::zeros(2, 2, CV_32FC1), 0.5f)), 0);
}

class DelvanePreviews : public ::testing::Test {
protected:
    // Must stay above module, which is built from it: members are initialised in declaration
    // order.
    synth::DelvaneParameters p = synth::small_delvane_parameters();
    std::shared_ptr<halvex::mods::IProduct> module = test::make_module(p);
};

TEST_F(DelvanePreviews, CubePreviewIsTheScaledPreviewChannel)
{
    auto m = test::raw_measurement(p, 16, {4000, 4000, 4000, 4000});
    module->cubalize_raw(m, nullptr);
    const auto preview = hd::mat_from_measurement(m, lit::preview_name);
    ASSERT_TRUE(preview);
    EXPECT_TRUE(test::same(*preview, cv::Mat(8, 8, CV_8UC1, cv::Scalar(250))));
    EXPECT_FALSE(m->has_tag(lit::pan_name));
}

TEST_F(DelvanePreviews, RawPreviewOfThePrincipalChannel)
{
    auto m = test::raw_measurement(p, 16, {800, 1600, 2400, 3200});
    // With a profiling item present, calcPreview records its steps there; the check below wants
    // the leave step to be the last one.
    m->addDataElement("profiling", {std::make_shared<hd::ProfileData>("profiling")});
    module->calcPreview(m, nullptr);
    const auto preview = hd::mat_from_measurement(m, lit::preview_name);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->type(), CV_8UC1);
    // Principal channel 2 is a cube channel under the table: the cube value at its wavelength, / 16.
    EXPECT_NEAR(preview->at<std::uint8_t>(4, 4), synth::expected_voxel(p, {800, 1600, 2400, 3200}, 4, 4, 2) / 16, 1.0);
    EXPECT_EQ(dynamic_cast<const hd::ProfileData&>(*m->getData().at("profiling").front()).steps().back().first,
              "leave_CalculatePreview");

    // A measurement without its raw frames is no error for calcPreview: it returns without
    // throwing and stores no preview.
    auto empty = test::raw_measurement(p);
    empty->del_Data(p.channel_id);
    module->calcPreview(empty, nullptr);
    EXPECT_FALSE(empty->has_tag(lit::preview_name));
}

class DelvanePanPreviews : public ::testing::Test {
protected:
    // The lambda runs in place, so pan_sensor is already set when module below is built from p.
    synth::DelvaneParameters p = [] {
        auto parameters = synth::small_delvane_parameters();
        parameters.pan_sensor = true;
        return parameters;
    }();
    std::shared_ptr<halvex::mods::IProduct> module = test::make_module(p);
};

TEST_F(DelvanePanPreviews, CubeOfAPanCameraStoresThePanImageInsteadOfAPreview)
{
    auto m = test::raw_measurement(p);
    module->cubalize_raw(m, nullptr);
    EXPECT_TRUE(m->has_cube());
    EXPECT_TRUE(m->has_tag(lit::pan_name));
    EXPECT_TRUE(m->has_tag(lit::pan_info_name));
    EXPECT_FALSE(m->has_tag(lit::preview_name));
}

TEST_F(DelvanePanPreviews, RawPreviewIsThePanImage)
{
    auto m = test::raw_measurement(p);  // pan frame flat at 1000
    module->calcPreview(m, nullptr);
    const auto preview = hd::mat_from_measurement(m, lit::preview_name);
    ASSERT_TRUE(preview);
    // Only the middle half of each side is compared, so the borders of the projected image are
    // left out of the check. The flat 1000 shows as 250 there.
    const cv::Rect inner(preview->cols / 4, preview->rows / 4, preview->cols / 2, preview->rows / 2);
    EXPECT_TRUE(test::same((*preview)(inner), cv::Mat(inner.size(), CV_8UC1, cv::Scalar(250))));
    EXPECT_TRUE(m->has_tag(lit::pan_info_name));

    // With the 8-bit and the 16-bit pan image already stored, calcPreview adds neither a preview
    // nor the pan info.
    auto done = test::raw_measurement(p);
    const cv::Mat small(2, 2, CV_8UC1, cv::Scalar(1));
    done->addDataElement(lit::pan_name, {hd::genericdata_from_mat(small, false)});
    done->addDataElement(lit::pan_name16, {hd::genericdata_from_mat(small, false)});
    module->calcPreview(done, nullptr);
    EXPECT_FALSE(done->has_tag(lit::preview_name));
    EXPECT_FALSE(done->has_tag(lit::pan_info_name));
}

TEST(DelvaneExposure, EachModuleDividesByItsOwnTarget)
{
    const auto p = synth::small_delvane_parameters();
    const auto first = test::make_module(p);  // target 3000
    // Both modules exist before either one measures, so a target shared between them would make
    // the two deviations below equal.
    const auto second = test::make_module(p,
                                          [](pugi::xml_node node) { test::set_value(node, "autoExpTarget", "1500"); });
    auto m = test::raw_measurement(p, 16, {3000, 3000, 3000, 3000});
    const auto a = first->calcExposureMetrics(m);
    const auto b = second->calcExposureMetrics(m);
    // The deviation is the measured level over the module's target: 3000 / 3000 = 1 and 3000 /
    // 1500 = 2.
    EXPECT_DOUBLE_EQ(a.intensityDeviation, 1.0);
    EXPECT_DOUBLE_EQ(b.intensityDeviation, 2.0);
    EXPECT_EQ(a.overExposureFraction, 0.0);

    auto bright = test::raw_measurement(p, 16, {4095, 4095, 4095, 4095});
    EXPECT_EQ(first->calcExposureMetrics(bright).overExposureFraction, 1.0);

    // Without frames the metrics report a deviation of -1, which no ratio of counts to a positive
    // target can give, and log one error instead of throwing.
    m->del_Data(p.channel_id);
    const halvex::test::scoped_recording_sink sink;
    const auto none = first->calcExposureMetrics(m);
    EXPECT_EQ(none.intensityDeviation, -1.0);
    EXPECT_EQ(none.overExposureFraction, 0.0);
    EXPECT_EQ(halvex::test::texts_at(sink, hc::level::error),
              std::vector<std::string>{"Calculate exposure metrics failed, no image found."});
}
}  // namespace
