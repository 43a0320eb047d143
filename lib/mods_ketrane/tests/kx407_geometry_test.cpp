// Output geometry and the pan window.
#include <halvex/mods/ketrane/kx407.hpp>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "kx407_fixture.hpp"

namespace {
namespace kt = halvex::mods::ketrane::testing;
namespace synth = halvex::tools::synth;
namespace hd = halvex::data;
using Overrides = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Starts from the small camera and replaces its whole override list, so a caller that needs
// further overrides has to append them to the result.
synth::KetraneParameters window(std::uint32_t x, std::uint32_t y, const char* rotation, bool flip_x = false,
                                bool flip_y = false)
{
    auto p = synth::small_ketrane_parameters();
    p.overrides = {{"PanSizeX", std::to_string(x)},
                   {"PanSizeY", std::to_string(y)},
                   {"CubeRotation", rotation},
                   {"CubeFlipX", flip_x ? "true" : "false"},
                   {"CubeFlipY", flip_y ? "true" : "false"}};
    return p;
}

// One window position and the array index it must map to. CubeFlipY has no field here and stays
// false in this table.
struct IndexCase {
    const char* name;
    const char* rotation;
    bool flip_x;
    std::uint32_t x, y;
    std::int32_t k;
};
class KX407PanIndex : public ::testing::TestWithParam<IndexCase> {};
TEST_P(KX407PanIndex, OfAFourByThreeWindow)
{
    const auto& c = GetParam();
    const auto module = kt::make_module(window(4, 3, c.rotation, c.flip_x));
    EXPECT_EQ(module->calculateTransformedPanArrayIndex(c.x, c.y), c.k);
}
// Without rotation the index is x * 3 + y, so (2, 1) gives 7. Half a turn sends the origin to the
// last of 12 elements, 11. Flipping x makes column 0 column 3, so 3 * 3 + 0 = 9. At rot90 the
// sizes become 3 x 4 and the origin lands in row 2, so 2 * 4 + 0 = 8.
INSTANTIATE_TEST_SUITE_P(Table, KX407PanIndex,
                         ::testing::Values(IndexCase{"rot0_y_fastest", "rot0", false, 2, 1, 2 * 3 + 1},
                                           IndexCase{"rot180_origin_to_last", "rot180", false, 0, 0, 11},
                                           IndexCase{"flip_x_origin", "rot0", true, 0, 0, 9},
                                           IndexCase{"rot90_origin", "rot90", false, 0, 0, 2 * 4 + 0}),
                         [](const auto& row) { return std::string(row.param.name); });

// Every orientation and flip reaches each element of the window once, square or not.
TEST(KX407PanIndex, EveryOrientationIsAPermutation)
{
    for (const char* rotation : {"rot0", "rot90", "rot180", "rot270"}) {
        for (const bool flip : {false, true}) {
            for (const auto& [x, y] : {std::pair{4u, 3u}, std::pair{3u, 3u}}) {
                SCOPED_TRACE(std::string(rotation) + (flip ? " flipped " : " ") + std::to_string(x));
                // The y flip is the opposite of the x flip, so each module built here has exactly
                // one of the two switched on.
                const auto module = kt::make_module(window(x, y, rotation, flip, !flip));
                std::set<std::int32_t> reached;
                for (std::uint32_t i = 0; i < x; ++i) {
                    for (std::uint32_t j = 0; j < y; ++j) {
                        reached.insert(module->calculateTransformedPanArrayIndex(i, j));
                    }
                }
                // The loops make x * y calls, so the set reaches that size only if no two
                // positions share an index. A std::set is ordered, which makes its last element
                // the largest index, 11 for the 4 x 3 window.
                EXPECT_EQ(reached.size(), x * y);
                EXPECT_EQ(*reached.rbegin(), static_cast<std::int32_t>(x * y - 1));
            }
        }
    }
}

// Covers the rotated sizes of the pan window and, beside them, the index into the spectral cube,
// whose grid is 4 x 4 with 5 values per position.
TEST(KX407PanIndex, QuarterTurnsSwapTheSizes)
{
    const auto module = kt::make_module(window(4, 3, "rot270"));
    EXPECT_EQ(module->get_panTransformedSizeX(), 3u);
    EXPECT_EQ(module->get_panTransformedSizeY(), 4u);
    // Position (1, 2) becomes (2, 2), so the index is (2 * 4 + 2) * 5 = 50, the first band of that
    // position. Without rotation it is (1 * 4 + 2) * 5 = 30.
    EXPECT_EQ(module->calculateTransformedSpecArrayIndexXY(1, 2), (2 * 4 + (3 - 1)) * 5u);  // (x, y) to (y, 3 - x)
    const auto plain = kt::make_module();
    EXPECT_EQ(plain->calculateTransformedSpecArrayIndexXY(1, 2), (1 * 4 + 2) * 5u);
}

// A 16-bit pan frame: 8 bits saturate, the 16-bit twin keeps the value, both flag at their thresholds.
struct PanCase {
    // The frame's bit depth and uniform value go in; the 8-bit pan value and the state of the info
    // layer are expected back.
    const char* name;
    int bits;
    std::uint16_t value;
    std::uint8_t pan;
    bool flagged;
};
class KX407PanValues : public ::testing::TestWithParam<PanCase> {};
TEST_P(KX407PanValues, AreScaledAndFlagged)
{
    const auto& c = GetParam();
    auto p = synth::small_ketrane_parameters();
    synth::KetraneFrameOptions options;
    options.pan_bits = c.bits;
    options.pan_value = c.value;
    auto m = synth::make_ketrane_measurement(p, options);
    // With true the results go to the pan items; with false, as in the quarter-turn test below,
    // they go to the preview item and no pan item appears.
    kt::make_module(p)->calcPan(m, true);
    const auto pan = kt::values_of<std::uint8_t>(*m, hd::literals::pan_name);
    // The default pan window is 4 x 4, hence 16 equal elements in each layer.
    EXPECT_EQ(pan, std::vector<std::uint8_t>(16, c.pan));
    EXPECT_EQ(kt::values_of<std::uint16_t>(*m, hd::literals::pan_info_name),
              std::vector<std::uint16_t>(16, c.flagged ? 1 : 0));
    // The 16-bit item exists for a 16-bit frame alone; an 8-bit frame must not produce one.
    EXPECT_EQ(kt::has(*m, hd::literals::pan_name16), c.bits == 16);
    if (c.bits == 16) {
        EXPECT_EQ(kt::values_of<std::uint16_t>(*m, hd::literals::pan_name16), std::vector<std::uint16_t>(16, c.value));
    }
}
// Sixteen-bit values are divided by 4 for the 8-bit pan: 1008 gives 252, 400 gives 100, and 1024
// would give 256 and is held at 255. The threshold itself counts as flagged: 252 is marked in an
// 8-bit frame and 251 is not.
INSTANTIATE_TEST_SUITE_P(Table, KX407PanValues,
                         ::testing::Values(PanCase{"eight_below", 8, 251, 251, false},
                                           PanCase{"eight_at_threshold", 8, 252, 252, true},
                                           PanCase{"sixteen_1008", 16, 1008, 252, true},
                                           PanCase{"sixteen_1024_saturates", 16, 1024, 255, true},
                                           PanCase{"sixteen_dark", 16, 400, 100, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// A 4 x 3 window at rot90 writes each of its 12 elements once: a ramp pan frame comes out as a permutation.
TEST(KX407Pan, QuarterTurnOfANonSquareWindowWritesEveryElement)
{
    auto p = window(4, 3, "rot90");
    auto m = synth::make_ketrane_measurement(p, {});
    // The ramp runs from 1 to 64, so each frame element has its own nonzero value that fits in a
    // byte, and a misplaced element shows in the result.
    auto frame = hd::GenericData<std::uint8_t>::create(8, 8, 1, hd::MemoryFactory::FactoryArgs{});
    auto* v = static_cast<std::uint8_t*>(frame->memory()->get_mutable());
    for (int i = 0; i < 64; ++i) {
        v[i] = static_cast<std::uint8_t>(i + 1);
    }
    m->addDataElement(p.pan_channel_id, {frame->freeze()});
    kt::make_module(p)->calcPan(m, false);
    auto preview = kt::values_of<std::uint8_t>(*m, hd::literals::preview_name);
    // The size check is an ASSERT because the loop below indexes up to element 11 and must not run
    // on a shorter vector.
    ASSERT_EQ(preview.size(), 12u);
    // Window position (x, y) reads frame element y * 8 + x, value y * 8 + x + 1, and goes to (3 - 1 - y) * 4 + x.
    for (std::uint32_t x = 0; x < 4; ++x) {
        for (std::uint32_t y = 0; y < 3; ++y) {
            // For example (0, 0) reads value 1 and lands at element 8, and (3, 2) reads 2 * 8 + 3
            // + 1 = 20 and lands at element 3.
            EXPECT_EQ(preview[(2 - y) * 4 + x], y * 8 + x + 1) << x << y;
        }
    }
    EXPECT_FALSE(kt::has(*m, hd::literals::pan_name));
}

TEST(KX407Pan, WindowOutsideTheFrameIsRefused)
{
    // Each override breaks one axis: a shift of 5 plus the width of 4 ends at 9, past the 8 frame
    // positions, and a height of 9 exceeds the 8 lines with no shift.
    for (const auto& overrides : {Overrides{{"PanShiftX", "5"}}, Overrides{{"PanSizeY", "9"}}}) {
        auto p = synth::small_ketrane_parameters();  // 4 x 4 window in an 8 x 8 frame
        p.overrides = overrides;
        auto m = synth::make_ketrane_measurement(p, {});
        // The module is built inside the lambda too, so a refusal from its constructor would also
        // satisfy this check.
        halvex::test::expect_refusal<halvex::common::exception_not_implemented>(
            [&] { kt::make_module(p)->calcPan(m, true); }, "preview mode not implemented for this camera model");
        // The refusal has to come before anything is stored, so no partly filled pan item is left
        // behind.
        EXPECT_FALSE(kt::has(*m, hd::literals::pan_name));
    }
}

// With PanSizeZ at 3 calcPan neither throws nor writes pan values, yet the info layer still
// appears, with one zero for each of the 16 window positions.
TEST(KX407Pan, ThreeChannelsStoreOnlyTheInfoLayer)
{
    auto p = synth::small_ketrane_parameters();
    p.overrides = {{"PanSizeZ", "3"}};
    auto m = synth::make_ketrane_measurement(p, {});
    kt::make_module(p)->calcPan(m, true);
    EXPECT_FALSE(kt::has(*m, hd::literals::pan_name));
    EXPECT_EQ(kt::values_of<std::uint16_t>(*m, hd::literals::pan_info_name), std::vector<std::uint16_t>(16, 0));
}

TEST(KX407Pan, ExistingPanBlocksThePreviewAndNoFrameWritesNothing)
{
    const auto p = synth::small_ketrane_parameters();
    const auto module = kt::make_module(p);
    auto m = synth::make_ketrane_measurement(p, {});
    module->calcPan(m, true);
    // Comparing the item count before and after shows that calcPreview added nothing under any
    // other name either.
    const auto items = m->getData().size();
    module->calcPreview(m, nullptr);
    EXPECT_FALSE(kt::has(*m, hd::literals::preview_name));
    EXPECT_EQ(m->getData().size(), items);

    synth::KetraneFrameOptions none;
    // Zero pan bits leave out the pan frame; calcPreview must then return without throwing and
    // without adding an item.
    none.pan_bits = 0;
    auto bare = synth::make_ketrane_measurement(p, none);
    module->calcPreview(bare, nullptr);
    EXPECT_EQ(bare->getData().size(), 1u);  // the raw frame alone
}
}  // namespace
