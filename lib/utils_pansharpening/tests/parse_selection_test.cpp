// Channel selection: wavelengths picked by a selection text.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/pansharpening/parse_selection.hpp>

#include "fixtures.hpp"

namespace halvex::pansharpening::testing {
namespace {

struct SelectionCase {
    const char* name;
    const char* text;
    Wavelengths wavelengths;
    std::vector<std::uint32_t> expected;
};

class ParseSelection : public ::testing::TestWithParam<SelectionCase> {};

TEST_P(ParseSelection, PicksTheNearestWavelengthsWithinTheBounds)
{
    EXPECT_EQ(parseSelection(GetParam().text, GetParam().wavelengths), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseSelection,
    ::testing::Values(SelectionCase{"empty_text", "", {450, 550}, {}},
                      // 12000 nm lies above what "all" selects.
                      SelectionCase{"all_below_limit", "all", {450, 550, 12000}, {0, 1}},
                      SelectionCase{"full_below_limit", "full", {450, 550, 12000}, {0, 1}},
                      // A single value takes its nearest wavelength, however far.
                      SelectionCase{"single_far_value", "10", {450, 550}, {0}},
                      SelectionCase{"tie_takes_lower_index", "500", {490, 510}, {0}},
                      // In a list the bounds are the lowest and highest value: 448 and 652 lie outside.
                      SelectionCase{"list_bounds_exclude", "450,650", {448, 652}, {}},
                      SelectionCase{"single_value_of_that_list", "450", {448, 652}, {0}},
                      SelectionCase{"range_keeps_inner", "500-600", {450, 520, 580, 650}, {1, 2}},
                      SelectionCase{"values_sharing_a_wavelength", "545,550,555", {450, 550, 650}, {1}},
                      SelectionCase{"empty_wavelength_list", "all", {}, {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(ParseSelectionErrors, UnparsableTextReachesTheCaller)
{
    EXPECT_THROW(parseSelection("400:0:500", {450}), common::exception_invalid_argument);
}

}  // namespace
}  // namespace halvex::pansharpening::testing
