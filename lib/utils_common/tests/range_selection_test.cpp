/*
 * Drives hc::range_selection with two tables of selection strings, one that must parse and one
 * that must be refused, plus a few single tests for size limits and copying. A row carries the
 * text, the bound given to the constructor and the expected result. The accepting test compares
 * the index list, the original text, both extremes and the membership answers with that row. The
 * refusing test uses the row's refusal value to pick which exception has to arrive.
 */
#include <halvex/common/range_selection.hpp>

#include <algorithm>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

namespace {
namespace hc = halvex::common;
// An empty selection reports this as lowest(), so an empty result can't be mistaken for one that
// starts at index 0.
constexpr unsigned none_lowest = std::numeric_limits<unsigned>::max();

// The expected list must be ascending and free of duplicates, because the test takes its front as
// lowest() and its back as highest().
struct SelectRow {
    const char* name;
    std::string text;
    unsigned bound;
    std::vector<unsigned> expected;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the row type.
void PrintTo(const SelectRow& row, std::ostream* out)
{
    *out << row.name;
}

class RangeSelectionSelects : public ::testing::TestWithParam<SelectRow> {};

TEST_P(RangeSelectionSelects, ExactlyTheseIndices)
{
    const auto& row = GetParam();
    const hc::range_selection selection(row.text, row.bound);
    EXPECT_EQ(selection.get_selection(), row.expected);
    EXPECT_EQ(selection.string(), row.text);
    // An empty list has no front or back to read, so the extremes come from fixed values here.
    // highest() is then 0 although index 0 is not selected, and the probe for 0 below checks
    // exactly that.
    if (row.expected.empty()) {
        EXPECT_EQ(selection.highest(), 0u);
        EXPECT_EQ(selection.lowest(), none_lowest);
    } else {
        EXPECT_EQ(selection.highest(), row.expected.back());
        EXPECT_EQ(selection.lowest(), row.expected.front());
    }
    // Membership agrees with the list around every selected index and at the edges.
    std::vector<unsigned> probes{0, 1, selection.highest() + 1};
    // The neighbours matter as much as the indices: for "0:2:9" the probes 1, 3, 5, 7 and 9 fall
    // into the gaps and must be reported as absent.
    for (const unsigned index : row.expected) {
        probes.push_back(index);
        probes.push_back(index + 1);
        // Index 0 has no lower neighbour; subtracting from it would wrap to the largest unsigned
        // value.
        if (index > 0)
            probes.push_back(index - 1);
    }
    for (const unsigned probe : probes) {
        // A neighbour may itself be selected, as 4 is next to 3 in "3-5", so the answer is looked
        // up in the table and not assumed to be false.
        const bool listed = std::find(row.expected.begin(), row.expected.end(), probe) != row.expected.end();
        EXPECT_EQ(selection.contains(probe), listed) << probe;
    }
}

// The bound counts only for the keywords: "all" with 3 gives 0 to 3 inclusive, while "7" with the
// same 3 is still accepted. In a three-part piece the middle number is the step, and the grid
// starts at the lower end whichever way the ends are written, so "9:2:0" gives 0, 2, 4, 6, 8 and
// not 9, 7, 5, 3, 1. Row names become test names and must be unique, using letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, RangeSelectionSelects,
    ::testing::Values(
        SelectRow{"empty", "", 10, {}}, SelectRow{"all_includes_bound", "all", 3, {0, 1, 2, 3}},
        SelectRow{"full_includes_bound", "full", 3, {0, 1, 2, 3}}, SelectRow{"all_bound_zero", "all", 0, {0}},
        SelectRow{"mixed_separators", "1,3-5;8", 100, {1, 3, 4, 5, 8}},
        SelectRow{"dash_range_backwards", "5-3", 100, {3, 4, 5}}, SelectRow{"colon_range", "3:5", 100, {3, 4, 5}},
        SelectRow{"stepped", "0:2:9", 100, {0, 2, 4, 6, 8}},
        SelectRow{"stepped_backwards_same_set", "9:2:0", 100, {0, 2, 4, 6, 8}},
        SelectRow{"stepped_end_on_grid", "1:3:7", 100, {1, 4, 7}},
        SelectRow{"duplicates_removed", "2,2,1", 100, {1, 2}}, SelectRow{"trailing_comma", "1,", 100, {1}},
        SelectRow{"blanks_around_number", " 4 ", 100, {4}}, SelectRow{"plus_sign", "+4", 100, {4}},
        SelectRow{"explicit_beyond_bound", "7", 3, {7}}, SelectRow{"trailing_dash_is_one_index", "1-", 100, {1}},
        SelectRow{"far_single_index", "2000000000", 3, {2000000000}},
        SelectRow{"far_and_near", "1,2147483647", 3, {1, 2147483647}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RangeSelection, OverlappingRangesCountOnce)
{
    // More than 2^20 indices written, but the selection itself holds exactly 2^20, which is allowed.
    const hc::range_selection selection("0-1048575;0-10", 3);
    // Eleven of the 1048587 written indices are repeats, so the limit has to be applied to the
    // merged set and not to the sum of the pieces.
    EXPECT_EQ(selection.get_selection().size(), hc::range_selection::max_indices);
    EXPECT_TRUE(selection.contains(1048575));
    EXPECT_FALSE(selection.contains(1048576));
}

TEST(RangeSelection, CopiesAreIndependent)
{
    // Starts with another selection, so the assignment has to replace content and not just fill an
    // empty object.
    hc::range_selection copy("1", 3);
    {
        // The source is destroyed at the end of this block, before the checks, so the copy must
        // not depend on storage that belongs to it.
        const hc::range_selection original("1,3-5", 3);
        copy = original;
    }
    EXPECT_EQ(copy.get_selection(), (std::vector<unsigned>{1, 3, 4, 5}));
    EXPECT_EQ(copy.string(), "1,3-5");
    const hc::range_selection second(copy);
    EXPECT_TRUE(second.contains(4));
    // 2 lies in the gap between the pieces and 9 lies past the highest index, which covers both
    // ways of being absent.
    EXPECT_FALSE(second.contains(2));
    EXPECT_FALSE(second.contains(9));
}

// Separates the library's own exception for malformed or oversized selections from the two
// standard exceptions for a piece that is not a number or doesn't fit.
enum class refusal {
    parse_error,
    invalid_number,
    number_out_of_range
};

struct RefuseRow {
    const char* name;
    std::string text;
    unsigned bound;
    refusal expected;
};
void PrintTo(const RefuseRow& row, std::ostream* out)
{
    *out << row.name;
}

class RangeSelectionRefuses : public ::testing::TestWithParam<RefuseRow> {};

TEST_P(RangeSelectionRefuses, WithTheMatchingError)
{
    const auto& row = GetParam();
    switch (row.expected) {
    case refusal::parse_error:
        // A try block is used because the message and the code are checked too. FAIL() returns
        // from the test, and an exception of another type leaves the handler unmatched and is
        // reported by GoogleTest as a failure.
        try {
            hc::range_selection selection(row.text, row.bound);
            FAIL() << "accepted";
        } catch (const hc::exception_invalid_argument& error) {
            EXPECT_EQ(halvex::get_msgid(error.message()), "can't parse range selection string");
            EXPECT_EQ(error.code(), 1u);
        }
        break;
    case refusal::invalid_number: EXPECT_THROW(hc::range_selection(row.text, row.bound), std::invalid_argument); break;
    case refusal::number_out_of_range: EXPECT_THROW(hc::range_selection(row.text, row.bound), std::out_of_range); break;
    }
}

// The size rows sit just past the limit: "all" with bound 2^20 means 2^20 + 1 indices because the
// bound is included, and 0-1048575 plus one far index gives the same count. With bound 4294967295
// the count of 2^32 no longer fits 32 bits and would wrap to 0, yet it must still be refused.
// 2147483648 is one more than the largest index accepted in the table above.
INSTANTIATE_TEST_SUITE_P(
    Table, RangeSelectionRefuses,
    ::testing::Values(RefuseRow{"empty_middle_piece", "1,,2", 3, refusal::parse_error},
                      RefuseRow{"leading_separator", ",1", 3, refusal::parse_error},
                      RefuseRow{"two_dashes", "1-2-3", 3, refusal::parse_error},
                      RefuseRow{"four_colon_parts", "1:2:3:4", 3, refusal::parse_error},
                      RefuseRow{"step_zero", "0:0:9", 3, refusal::parse_error},
                      RefuseRow{"step_zero_single_point", "5:0:5", 3, refusal::parse_error},
                      RefuseRow{"range_too_large", "0-2000000000", 3, refusal::parse_error},
                      RefuseRow{"pieces_too_large_together", "0-1048575,2000000-2000000", 3, refusal::parse_error},
                      RefuseRow{"all_beyond_limit", "all", 1U << 20, refusal::parse_error},
                      RefuseRow{"all_with_largest_bound", "all", 4294967295U, refusal::parse_error},
                      RefuseRow{"keyword_other_case", "Full", 3, refusal::invalid_number},
                      RefuseRow{"keyword_upper_case", "ALL", 3, refusal::invalid_number},
                      RefuseRow{"leading_minus_is_a_range", "-1", 3, refusal::invalid_number},
                      RefuseRow{"word", "abc", 3, refusal::invalid_number},
                      RefuseRow{"beyond_int", "2147483648", 3, refusal::number_out_of_range}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(RangeSelection, LargestAllowedKeywordSelection)
{
    // Indices 0 to 1048575 make exactly 2^20, the last size accepted; one more in the bound is the
    // refused row "all_beyond_limit".
    const hc::range_selection selection("all", (1U << 20) - 1);
    EXPECT_EQ(selection.get_selection().size(), hc::range_selection::max_indices);
    EXPECT_EQ(selection.highest(), (1U << 20) - 1);
}
}  // namespace
