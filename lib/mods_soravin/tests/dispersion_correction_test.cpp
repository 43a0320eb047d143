/*
 * Checks a table that pairs wavelengths with pixel offsets, and the curve built from it. Rows come
 * from text held in a product node or from a file, and both loaders must give the same table.
 * Direct lookups pick an existing row, while the curve takes lists of values in either direction
 * and is compared with a tolerance. Failures are told apart by exception type: lookups outside the
 * table, a missing file, a missing property and too few samples.
 */
#include <halvex/soravin_common/dispersion_correction.hpp>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/test/temp_directory.hpp>

#include "table_fixtures.hpp"

namespace {
using halvex::soravin_common::dispersion_correction::dispersion_curve;
using halvex::soravin_common::dispersion_correction::dispersion_lookup;

// Puts the text under the "Disp" property and runs the node loader, so the cases that use it cover
// parsing as well as the lookup.
dispersion_lookup from_text(const std::string& text)
{
    const auto document = soravin_test::product_document({{"Disp", text}});
    return dispersion_lookup::load_from_node(document.child("product"));
}

const std::string table_text = "500;0\n600;10\n700;25";

TEST(DispersionLookup, LooksUpBothWays)
{
    const auto table = from_text(table_text);
    EXPECT_EQ(table.wavelengths(), (std::vector<double>{500, 600, 700}));
    EXPECT_EQ(table.pixel_offsets(), (std::vector<double>{0, 10, 25}));
    EXPECT_EQ(table.size(), 3U);
    // A lookup takes the first row at or above the key and does not interpolate: 550 gives the
    // offset of 600, and offset 11 gives 700. A key below the first row gives that row, so 400
    // reads 0.
    EXPECT_EQ(table.get_pix_offset(600), 10);
    EXPECT_EQ(table.get_pix_offset(550), 10);
    EXPECT_EQ(table.get_pix_offset(400), 0);
    EXPECT_EQ(table.get_wl(10), 600);
    EXPECT_EQ(table.get_wl(11), 700);
    EXPECT_EQ(table.get_pix_offset_by_index(2), 25);
    EXPECT_EQ(table.get_wl_by_index(0), 500);
    EXPECT_EQ(table.min_wl(), 500);
    EXPECT_EQ(table.max_wl(), 700);
    EXPECT_EQ(table.max_pixel(), 25);
}

TEST(DispersionLookup, EndsSilentlyAtFirstRowOfOtherWidth)
{
    // The three-cell row ends reading without an error, so the valid row for 900 after it is
    // dropped too. A leading blank line ends the table before its first row.
    EXPECT_EQ(from_text(table_text + "\n800;30;1\n900;40\n").size(), 3U);
    EXPECT_EQ(from_text("\n500;0\n").size(), 0U);
}

TEST(DispersionLookup, ScalesOffsetsOnly)
{
    const auto table = from_text(table_text);
    EXPECT_EQ(table.scale(2).pixel_offsets(), (std::vector<double>{0, 20, 50}));
    EXPECT_EQ(table.scale(2).wavelengths(), table.wavelengths());
    EXPECT_EQ(table.scale(0).pixel_offsets(), (std::vector<double>{0, 0, 0}));
    // Scaling returns a new table, so the source keeps its offsets.
    EXPECT_EQ(table.pixel_offsets(), (std::vector<double>{0, 10, 25}));
}

TEST(DispersionLookup, RefusesLookupsOutsideTable)
{
    const auto table = from_text(table_text);
    // Only the upper side refuses: there is no row at or above 700.5, whereas a key below 500 is
    // still answered.
    EXPECT_THROW(table.get_pix_offset(700.5), halvex::common::exception_invalid_value);
    EXPECT_THROW(table.get_wl(25.5), halvex::common::exception_invalid_value);
    EXPECT_THROW(table.get_pix_offset_by_index(3), halvex::common::exception_invalid_value);
    EXPECT_THROW(table.get_wl_by_index(3), halvex::common::exception_invalid_value);
    // An empty table can be built; the error comes when a value is asked of it.
    const dispersion_lookup empty({}, {});
    EXPECT_THROW(empty.get_pix_offset(0), halvex::common::exception_invalid_value);
    EXPECT_THROW(empty.max_pixel(), halvex::common::exception_invalid_value);
    EXPECT_THROW(empty.min_wl(), halvex::common::exception_invalid_value);
    EXPECT_THROW(empty.max_wl(), halvex::common::exception_invalid_value);
}

TEST(DispersionLookup, FileLoaderMatchesNodeLoader)
{
    halvex::test::temp_directory directory;
    // The newline at the end must not add a row or change the result.
    const auto table = dispersion_lookup::load_from_file(directory.write("disp.csv", table_text + "\n"));
    EXPECT_EQ(table.wavelengths(), from_text(table_text).wavelengths());
    EXPECT_EQ(table.pixel_offsets(), from_text(table_text).pixel_offsets());
    EXPECT_THROW(dispersion_lookup::load_from_file(directory.path() / "absent.csv"),
                 halvex::common::exception_file_not_found);
    const auto no_disp = soravin_test::product_document({});
    EXPECT_THROW(dispersion_lookup::load_from_node(no_disp.child("product")), halvex::common::exception_xml_error);
}

TEST(DispersionCurve, ReproducesSamples)
{
    const dispersion_curve curve(from_text(table_text));
    const auto offsets = curve.interpolate_offsets({500, 600, 700});
    const auto wavelengths = curve.interpolate_wls({0, 10, 25});
    const std::vector<double> expected_offsets{0, 10, 25};
    const std::vector<double> expected_wavelengths{500, 600, 700};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_NEAR(offsets[i], expected_offsets[i], 1e-9);
        EXPECT_NEAR(wavelengths[i], expected_wavelengths[i], 1e-9);
    }
    EXPECT_TRUE(curve.interpolate_offsets({}).empty());
}

TEST(DispersionCurve, RefusesFewerThanTwoDistinctSamples)
{
    EXPECT_THROW(dispersion_curve(from_text("500;0")), halvex::common::exception_invalid_argument);
    // The wavelengths differ here but the offsets do not, and that is enough to refuse the curve,
    // which also has to map offsets back to wavelengths.
    EXPECT_THROW(dispersion_curve(from_text("500;0\n600;0")), halvex::common::exception_invalid_argument);
}
}  // namespace
