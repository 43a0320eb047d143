/*
 * Checks how the table of assigned pixel segments is read from a file and from a product node, and
 * how a segment's ends are moved. Parameterised cases write a table to a temporary directory, load
 * it and compare segments and scales; others capture log output through a recording sink, which
 * has to exist before the load. The node tests also set up the settings file first, because
 * loading from a node takes fine-tune offsets from it.
 */
#include <halvex/soravin_common/assigned_pixel.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/test/recording_sink.hpp>
#include <halvex/test/settings_document.hpp>
#include <halvex/test/temp_directory.hpp>

#include "table_fixtures.hpp"

namespace {
using halvex::soravin_common::assigned_pixel::adjust_pixel_line;
using halvex::soravin_common::assigned_pixel::asspix_calib;
using halvex::soravin_common::geometry::base::line;

struct Expected {
    double x0, y0, x1, y1;
};

// EXPECT_DOUBLE_EQ allows a difference of four units in the last place, which suits coordinates
// that are read from text and shifted by whole numbers.
void expect_segment(const line<double>& segment, Expected expected)
{
    EXPECT_DOUBLE_EQ(segment.start.x, expected.x0);
    EXPECT_DOUBLE_EQ(segment.start.y, expected.y0);
    EXPECT_DOUBLE_EQ(segment.end.x, expected.x1);
    EXPECT_DOUBLE_EQ(segment.end.y, expected.y1);
}

// Text and flags go in, segments and scales come out. The two lists run in parallel, with one
// scale per segment.
struct FileCase {
    const char* name;
    std::string text;
    bool swap_xy;
    bool one_based;
    std::vector<Expected> segments;
    std::vector<double> scales;
};

class AsspixFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(AsspixFile, ReadsSegments)
{
    halvex::test::temp_directory directory;
    const auto path = directory.write("asspix.csv", GetParam().text);
    const auto table = asspix_calib::load_from_file(path, GetParam().swap_xy, GetParam().one_based);
    // An assertion rather than an expectation: the loop indexes both lists by the table's size, so
    // unequal sizes must end the test here.
    ASSERT_EQ(table.lines.size(), GetParam().segments.size());
    EXPECT_EQ(table.dispersion_scales, GetParam().scales);
    for (std::size_t i = 0; i < table.lines.size(); ++i) {
        expect_segment(table.lines[i], GetParam().segments[i]);
    }
}

// Two lines make one segment: the first gives the start and the scale, the second the end, and its
// third cell is not kept. In "swapped_one_based" the start 1;2 is swapped to (2, 1) and moved by
// -1 to (1, 0). A cell without a number reads as 0. An empty line or one with four cells ends the
// table, and whatever follows is not read.
INSTANTIATE_TEST_SUITE_P(
    Table, AsspixFile,
    ::testing::Values(
        FileCase{"plain", "1;2;0.5\n3;4;0\n\n", false, false, {{1, 2, 3, 4}}, {0.5}},
        FileCase{"swapped", "1;2;0.5\n3;4;0\n\n", true, false, {{2, 1, 4, 3}}, {0.5}},
        FileCase{"swapped_one_based", "1;2;0.5\n3;4;0\n\n", true, true, {{1, 0, 3, 2}}, {0.5}},
        FileCase{"carriage_returns", "1;2;0.5\r\n3;4;0\r\n", false, false, {{1, 2, 3, 4}}, {0.5}},
        FileCase{"last_line_unterminated", "1;2;0.5\n3;4;0", false, false, {{1, 2, 3, 4}}, {0.5}},
        FileCase{"units_and_blanks_ignored", " 1.5px;x;2\n3;4;0\n", false, false, {{1.5, 0, 3, 4}}, {2}},
        FileCase{
            "four_cells_end_table", "1;2;0.5\n3;4;0\n1;2;3;4\n5;6;7\n8;9;0\n", false, false, {{1, 2, 3, 4}}, {0.5}},
        FileCase{"trailing_separator_is_fourth_cell", "1;2;3;\n", false, false, {}, {}},
        FileCase{"empty", "", false, true, {}, {}},
        FileCase{"first_line_empty", "\n1;2;0.5\n3;4;0\n", false, false, {}, {}}),
    [](const auto& row) { return std::string(row.param.name); });

class AsspixCorrupt : public ::testing::TestWithParam<const char*> {};

TEST_P(AsspixCorrupt, RaisesAfterDebugLine)
{
    // The expected text is logged at debug level, so the level is lowered before the load.
    halvex::set_global_loglevel(halvex::common::level::debug);
    halvex::test::scoped_recording_sink sink;
    halvex::test::temp_directory directory;
    const auto path = directory.write("asspix.csv", GetParam());
    EXPECT_THROW(asspix_calib::load_from_file(path, false, false), halvex::common::exception_corrupted_calibration);
    const auto debug = halvex::test::texts_at(sink, halvex::common::level::debug);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "malformated asspix property"), debug.end());
}

// Each table breaks off inside a segment: the start has no end line, with or without a final
// newline, a four-cell line ends the table too early, or the end line has only two cells.
INSTANTIATE_TEST_SUITE_P(Table, AsspixCorrupt,
                         ::testing::Values("1;2;3\n", "1;2;3", "1;2;3\n1;2;3;4\n", "1;2;3\n4;5\n"));

TEST(AsspixFile, MissingFileNamesPath)
{
    // Caught by hand because the message is checked as well as the type; FAIL covers a load that
    // returns normally.
    try {
        asspix_calib::load_from_file("/nonexistent/asspix.csv", false, false);
        FAIL() << "no exception";
    } catch (const halvex::common::exception_file_not_found& error) {
        EXPECT_NE(error.pretty().find("could not find asspix file /nonexistent/asspix.csv"), std::string::npos)
            << error.pretty();
    }
}

TEST(AsspixFile, OneBasedLogsOffsetEvenWhenEmpty)
{
    halvex::set_global_loglevel(halvex::common::level::debug);
    halvex::test::scoped_recording_sink sink;
    halvex::test::temp_directory directory;
    asspix_calib::load_from_file(directory.write("asspix.csv", ""), false, true);
    const auto debug = halvex::test::texts_at(sink, halvex::common::level::debug);
    // The offset of -1 comes from one_based alone, and the line is expected although the table has
    // no segment to move.
    EXPECT_NE(std::find(debug.begin(), debug.end(), "asspix complete offset x=-1.000000 y=-1.000000"), debug.end());
}

// Each of these runs in its own process: the fine-tune settings are read once per process.
TEST(AsspixNode, SwapsAndMovesByOneWithoutSettings)
{
    halvex::test::temp_directory directory;
    // Nothing is written to this settings directory, so no fine-tune value adds to the offsets.
    halvex::common::settings_file::instance((directory.path() / "settings").string());
    halvex::set_global_loglevel(halvex::common::level::debug);
    halvex::test::scoped_recording_sink sink;
    const auto document = soravin_test::product_document(
        {{"Asspix", "1;2;0.5\n3;4;0"}, {"x_offset", "0"}, {"y_offset", "0"}});
    const auto table = asspix_calib::load_from_node(document.child("product"));
    ASSERT_EQ(table.lines.size(), 1U);
    // Loading from a node swaps the axes and moves by -1 without being asked: 1;2 becomes (2, 1)
    // and then (1, 0).
    expect_segment(table.lines[0], {1, 0, 3, 2});
    EXPECT_EQ(table.dispersion_scales, std::vector<double>{0.5});
    const auto debug = halvex::test::texts_at(sink, halvex::common::level::debug);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "asspix complete offset x=-1.000000 y=-1.000000"), debug.end());
}

TEST(AsspixNode, FineTuneKeysFeedTheOtherAxis)
{
    halvex::test::temp_directory directory;
    directory.write("settings/test.settings",
                    halvex::test::settings_document("<property id=\"ketrane_fintune_offset_x\" value=\"2\"/>"));
    halvex::common::settings_file::instance((directory.path() / "settings").string());
    const auto document = soravin_test::product_document(
        {{"Asspix", "0;0;1\n0;0;0\n"}, {"x_offset", "10"}, {"y_offset", "20"}});
    const auto table = asspix_calib::load_from_node(document.child("product"));
    ASSERT_EQ(table.lines.size(), 1U);
    // The x property moves x and the y property moves y, but the fine-tune x key adds to y: x = 0
    // + 10 - 1 = 9 and y = 0 + 20 - 1 + 2 = 21.
    expect_segment(table.lines[0], {9, 21, 9, 21});
}

TEST(AsspixNode, MissingPropertyIsXmlError)
{
    // The node has no y_offset, which must raise an error instead of counting as 0.
    const auto document = soravin_test::product_document({{"Asspix", ""}, {"x_offset", "0"}});
    EXPECT_THROW(asspix_calib::load_from_node(document.child("product")), halvex::common::exception_xml_error);
}

// first moves the start and second the end, both measured in the direction from start to end;
// negative values move backwards.
struct AdjustCase {
    const char* name;
    Expected segment;
    double first, second;
    Expected expected;
};

class AdjustPixelLine : public ::testing::TestWithParam<AdjustCase> {};

TEST_P(AdjustPixelLine, MovesEndsAlongSegment)
{
    const auto& c = GetParam();
    const line<double> segment{{c.segment.x0, c.segment.y0}, {c.segment.x1, c.segment.y1}};
    const auto moved = adjust_pixel_line(segment, {c.first, c.second});
    // An absolute tolerance, since several expected coordinates are 0, where a comparison by units
    // in the last place leaves almost no room for rounding.
    EXPECT_NEAR(moved.start.x, c.expected.x0, 1e-12);
    EXPECT_NEAR(moved.start.y, c.expected.y0, 1e-12);
    EXPECT_NEAR(moved.end.x, c.expected.x1, 1e-12);
    EXPECT_NEAR(moved.end.y, c.expected.y1, 1e-12);
}

// In "horizontal" the start moves by 1 and the end by 2, so the length grows from 10 to 11. A
// segment of zero length has no direction of its own and is moved along x: 5 + 1 = 6 and 5 - 2 =
// 3.
INSTANTIATE_TEST_SUITE_P(Cases, AdjustPixelLine,
                         ::testing::Values(AdjustCase{"horizontal", {0, 0, 10, 0}, 1, 2, {1, 0, 12, 0}},
                                           AdjustCase{"vertical_back", {0, 0, 0, 10}, -1, -1, {0, -1, 0, 9}},
                                           AdjustCase{"zero_length", {5, 5, 5, 5}, 1, 1, {6, 5, 6, 5}},
                                           AdjustCase{"zero_length_back", {5, 5, 5, 5}, -2, 0, {3, 5, 5, 5}}),
                         [](const auto& row) { return std::string(row.param.name); });
}  // namespace
