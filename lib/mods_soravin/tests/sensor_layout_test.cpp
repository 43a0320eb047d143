/*
 * Checks the grid of sensor positions that a layout produces from its counts, start point and
 * step, and how flips and quarter turns move those positions within a given extent. Parametrised
 * cases place a single point on a 100 by 50 extent, so each expected value can be worked out by
 * hand. The rest covers empty grids, copies, the demand for equal counts, and loading from a
 * product node, which must match direct construction.
 */
#include <halvex/soravin_common/sensor_layout.hpp>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include "table_fixtures.hpp"

namespace {
using halvex::soravin_common::sensor_readout::sensor_layout;
using halvex::soravin_common::utility::data_size;
using halvex::soravin_common::utility::sensor_orientation;
using Point = cv::Point_<double>;

TEST(SensorLayout, RunsAlongYFirst)
{
    const sensor_layout layout(2, 2, 10, 20, 0.5);
    // Y changes fastest, so with two positions per axis index 1 is one step along y and index 2 is
    // one step along x. Code that pairs grid positions with cube pixels depends on this order.
    const std::vector<Point> expected{{10, 20}, {10, 20.5}, {10.5, 20}, {10.5, 20.5}};
    EXPECT_EQ(layout.get_coordinates({}, {100, 50, 1}), expected);
    // Without a flip or turn the extent plays no part: the same points come back even though they
    // lie outside 7 by 3.
    EXPECT_EQ(layout.get_coordinates({}, {7, 3, 1}), expected);
}

// The last flag of the orientation selects whether flips come before the rotation (true) or after
// it (false).
struct OrientCase {
    const char* name;
    sensor_orientation orientation;
    Point expected;
};

class SensorOrientation : public ::testing::TestWithParam<OrientCase> {};

TEST_P(SensorOrientation, TransformsOnHundredByFifty)
{
    // The single point is (10, 20). Rotation 1 maps (x, y) to (H - 1 - y, x), which gives (49 -
    // 20, 10) = (29, 10). A flip after that uses the turned extent, 50 wide and 100 high, so
    // flipping x gives 49 - 29 = 20. Flipping x first gives 99 - 10 = 89, which the turn then
    // moves into y.
    const sensor_layout layout(1, 1, 10, 20, 1.0);
    const auto grid = layout.get_coordinates(GetParam().orientation, {100, 50, 1});
    ASSERT_EQ(grid.size(), 1U);
    EXPECT_EQ(grid[0], GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, SensorOrientation,
                         ::testing::Values(OrientCase{"rot1", {false, false, 1, true}, {29, 10}},
                                           OrientCase{"rot2", {false, false, 2, true}, {89, 29}},
                                           OrientCase{"rot3", {false, false, 3, true}, {20, 89}},
                                           OrientCase{"flip_x_first_rot1", {true, false, 1, true}, {29, 89}},
                                           OrientCase{"flip_x_after_rot1", {true, false, 1, false}, {20, 10}},
                                           OrientCase{"flip_y_after_rot1", {false, true, 1, false}, {29, 89}},
                                           OrientCase{"flip_both_first_rot0", {true, true, 0, true}, {89, 29}},
                                           OrientCase{"flip_y_after_rot2", {false, true, 2, false}, {89, 20}}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(SensorLayout, EmptyWithZeroCounts)
{
    EXPECT_TRUE(sensor_layout(0, 0, 1, 1, 1.0).get_coordinates({}, {10, 10, 1}).empty());
}

TEST(SensorLayout, CopyOutlivesSource)
{
    // The source is destroyed before the copy is used, so the copy must not depend on the source's
    // lifetime.
    auto source = std::make_unique<sensor_layout>(2, 2, 3, 4, 2.0);
    const sensor_layout copy(*source);
    const auto before = source->get_coordinates({}, {10, 10, 1});
    source.reset();
    EXPECT_EQ(copy.get_coordinates({}, {10, 10, 1}), before);
}

TEST(SensorLayout, RefusesNonSquare)
{
    EXPECT_THROW(sensor_layout(2, 3, 0, 0, 1.0), halvex::common::exception_corrupted_calibration);
}

TEST(SensorLayout, LoadsFromNode)
{
    // The step is listed first and y before x, so values have to be found by id and not by
    // position.
    const auto document = soravin_test::product_document({{"SpecStepSize", "0.5"},
                                                          {"SpecShiftY", "20"},
                                                          {"SpecShiftX", "10"},
                                                          {"SpecResolutionY", "2"},
                                                          {"SpecResolutionX", "2"}});
    const auto layout = sensor_layout::load_from_node(document.child("product"));
    EXPECT_EQ(layout.get_coordinates({}, {100, 50, 1}),
              sensor_layout(2, 2, 10, 20, 0.5).get_coordinates({}, {100, 50, 1}));
    // Unequal counts are refused with the same exception as in the constructor; absent properties
    // are reported as an XML error instead.
    const auto skewed = soravin_test::product_document({{"SpecStepSize", "0.5"},
                                                        {"SpecShiftY", "20"},
                                                        {"SpecShiftX", "10"},
                                                        {"SpecResolutionY", "3"},
                                                        {"SpecResolutionX", "2"}});
    EXPECT_THROW(sensor_layout::load_from_node(skewed.child("product")),
                 halvex::common::exception_corrupted_calibration);
    const auto missing = soravin_test::product_document({{"SpecStepSize", "0.5"}});
    EXPECT_THROW(sensor_layout::load_from_node(missing.child("product")), halvex::common::exception_xml_error);
}
}  // namespace
