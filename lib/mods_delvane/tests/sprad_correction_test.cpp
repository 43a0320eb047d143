// The spectral-radiance correction with its one-entry cache (counted through the module state), and the flat-field
// map it computes on the way.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/test/recording_sink.hpp>

#include "delvane1_fixture.hpp"

namespace {
namespace delvane = halvex::mods::delvane;
namespace test = delvane::test;
namespace synth = halvex::tools::synth;
namespace hd = halvex::data;
namespace hc = halvex::common;
namespace dc = halvex::delvane_common;

// Exercises the per-channel correction images derived from a spectral-radiance reference, working
// on the module's internal state rather than on the module. The fixture keeps a copy of the
// factory offsets and can make a shifted set, so a test can repeat or change the reference and
// offsets that form the cache key. The state's computation counter tells a cache hit from a new
// calculation. Further tests cover failed calculations, a reference lacking its dark, and the
// flat-field map built from projected channels.
class DelvaneSpradCorrection : public ::testing::Test {
protected:
    synth::DelvaneParameters p = synth::small_delvane_parameters();
    std::unique_ptr<delvane::Delvane1::pimpl> state = test::make_state(p);
    dc::offsets factory = *state->current_offsets;

    /// The factory offsets moved by one pixel in x.
    dc::offsets moved() const
    {
        auto points = *factory.get_cube_offsets();
        for (auto& point : points)
            point.x += 1.0f;
        return {points, std::nullopt, factory.get_zoom(), false, std::nullopt, -1.0};
    }
    unsigned computations() const { return state->correction_computations.load(); }
};

/// Every pixel of every image equals the channel's value.
void expect_flat(const std::vector<cv::Mat>& images, const std::vector<float>& per_channel)
{
    // A failed ASSERT leaves only this helper, not the calling test. It is needed here because the
    // loop below indexes both vectors with the same c.
    ASSERT_EQ(images.size(), per_channel.size());
    for (std::size_t c = 0; c < images.size(); ++c) {
        ASSERT_EQ(images[c].type(), CV_32FC1);
        // The comparison is exact, so callers must pass the very float the correction yields, such
        // as 1.0 / 2000.0 narrowed from double.
        EXPECT_EQ(cv::countNonZero(images[c] != per_channel[c]), 0) << c;
    }
}

TEST_F(DelvaneSpradCorrection, IsTheInverseSpanAndZeroWhereWhiteIsNotAboveDark)
{
    const auto reference = test::sprad_reference(p, {2100, 300, 1100, 90}, {100, 300, 100, 100});
    // The values are 1 / (white - dark): 2100 - 100 = 2000 and 1100 - 100 = 1000. Channel 1 has
    // white equal to dark and channel 3 has 90 below 100; both give 0 rather than an infinite or
    // negative factor.
    expect_flat(state->calc_correction(reference.get(), factory),
                {static_cast<float>(1.0 / 2000.0), 0.0f, static_cast<float>(1.0 / 1000.0), 0.0f});
    // Eight-bit differences are multiplied by 16 first: 100 becomes 1600, 50 becomes 800 and 10
    // becomes 160, while 30 - 30 stays 0.
    const auto eight_bit = test::sprad_reference(p, {110, 30, 60, 20}, {10, 30, 10, 10}, 8);
    expect_flat(
        state->calc_correction(eight_bit.get(), factory),
        {static_cast<float>(1.0 / 1600.0), 0.0f, static_cast<float>(1.0 / 800.0), static_cast<float>(1.0 / 160.0)});
}

TEST_F(DelvaneSpradCorrection, IsComputedOncePerReferenceAndOffsets)
{
    const auto reference = test::sprad_reference(p, {2100, 2100, 2100, 2100}, {100, 100, 100, 100});
    const auto first = state->calc_correction(reference.get(), factory);
    const auto again = state->calc_correction(reference.get(), factory);
    EXPECT_EQ(computations(), 1u);
    EXPECT_EQ(again.front().data, first.front().data);  // the cached pixels

    // Other offsets miss the cache even with the same reference. The second moved() call builds a
    // new object with equal contents and still hits, so equal offsets need not be the same object.
    state->calc_correction(reference.get(), moved());
    EXPECT_EQ(computations(), 2u);
    state->calc_correction(reference.get(), moved());
    EXPECT_EQ(computations(), 2u);
}

// The key holds the reference's items, so a new reference is never taken for a released one at the same address.
TEST_F(DelvaneSpradCorrection, ANewReferenceIsComputedAfterTheOldOneIsReleased)
{
    auto reference = test::sprad_reference(p, {2100, 2100, 2100, 2100}, {100, 100, 100, 100});
    state->calc_correction(reference.get(), factory);
    // Releasing the reference before making the next one lets the allocator hand out the same
    // address again.
    reference.reset();
    const auto other = test::sprad_reference(p, {1100, 1100, 1100, 1100}, {100, 100, 100, 100});
    const float inverse = static_cast<float>(1.0 / 1000.0);
    // A stale entry would give 1 / 2000 here instead of 1 / 1000.
    expect_flat(state->calc_correction(other.get(), factory), {inverse, inverse, inverse, inverse});
    EXPECT_EQ(computations(), 2u);
}

TEST_F(DelvaneSpradCorrection, AFailedComputationIsRetriedAndKeepsTheLastEntry)
{
    const auto reference = test::sprad_reference(p, {2100, 2100, 2100, 2100}, {100, 100, 100, 100});
    state->calc_correction(reference.get(), factory);
    // One offset point for a reference of four channels makes the calculation throw.
    const dc::offsets too_few({std::vector<cv::Point2f>{{0.0f, 0.0f}}}, std::nullopt, 1.0, false, std::nullopt, -1.0);
    const halvex::test::scoped_recording_sink sink;
    EXPECT_THROW(state->calc_correction(reference.get(), too_few), hc::exception_invalid_argument);
    EXPECT_THROW(state->calc_correction(reference.get(), too_few), hc::exception_invalid_argument);
    // One success and two failures make three: failed attempts are counted, and the second was not
    // answered from the cache.
    EXPECT_EQ(computations(), 3u);
    const auto errors = halvex::test::texts_at(sink, hc::level::error);
    ASSERT_FALSE(errors.empty());
    // Finding the text at position 0 means the message starts with it; what follows may vary.
    EXPECT_EQ(errors.front().rfind("Calculate spectral radiance correction failed. (unexpected error).", 0), 0u)
        << errors.front();
    state->calc_correction(reference.get(), factory);
    // The factory entry survived both failures, so this call is a hit and the count stays at
    // three.
    EXPECT_EQ(computations(), 3u);
}

TEST_F(DelvaneSpradCorrection, AReferenceWithoutItsFramesIsCorrupted)
{
    auto reference = test::sprad_reference(p, {2100, 2100, 2100, 2100}, {100, 100, 100, 100});
    reference->del_Data("SpRadDark");
    try {
        state->calc_correction(reference.get(), factory);
        // Without this line the test would pass when nothing is thrown. The try block is used
        // because the message is checked as well as the type.
        ADD_FAILURE() << "no exception";
    } catch (const hc::exception_corrupted_calibration& e) {
        EXPECT_EQ(halvex::get_msgid(e.message()), "Invalid spectral radiance.");
    }
}

TEST_F(DelvaneSpradCorrection, FlatFieldUsesOneForAChannelOfNoSignal)
{
    // Channel 0: bright = dark, mean 0, taken as 1. Channel 1: a difference of 4 on a 4 x 4 image sums to 64,
    // divided by the columns twice: 4, so each pixel contributes 1; the map is (0 + 1) / 2.
    const cv::Mat dark(4, 4, CV_16UC1, cv::Scalar(100));
    const cv::Mat bright(4, 4, CV_16UC1, cv::Scalar(104));
    // Each entry pairs an image with its channel index. Channel 0 uses the dark image on both
    // sides and so has no signal.
    const std::vector<dc::projected_channel> darks{{dark, 0}, {dark, 1}};
    const std::vector<dc::projected_channel> brights{{dark, 0}, {bright, 1}};
    const halvex::test::scoped_recording_sink sink;
    const cv::Mat map = state->calc_ff(darks, brights);
    ASSERT_EQ(map.type(), CV_32FC1);
    EXPECT_EQ(cv::countNonZero(map != 0.5f), 0);
    // The empty channel is reported once, yet the map is still returned with that channel counted
    // as 0 in the average.
    EXPECT_EQ(halvex::test::texts_at(sink, hc::level::error),
              std::vector<std::string>{"Invalid channel during flat-fielding calculation."});
}

TEST(DelvaneFlatField, IsNotAvailableThroughTheModule)
{
    const auto module = test::make_module(synth::small_delvane_parameters());
    // The cast is needed to reach calc_ff on the concrete module class; a module of another type
    // would make it throw.
    const auto& delvane1 = dynamic_cast<const delvane::Delvane1&>(*module);
    try {
        // This public method refuses with an exception. The calculation itself is reached through
        // the state, as in the test above.
        delvane1.calc_ff(nullptr, nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const hc::exception_not_implemented& e) {
        EXPECT_EQ(halvex::get_msgid(e.message()), "not implemented exception");
    }
}
}  // namespace
