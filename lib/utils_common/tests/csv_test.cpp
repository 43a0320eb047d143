/*
 * Feeds small texts to the CSV reader and compares the table size and the values, which come back
 * as one flat array, row after row.
 */
#include <halvex/common/csv.hpp>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {
struct CsvCase {
    const char* name;
    std::string text;
    // In these two fields -1 leaves the size to the text, while a row count of 2 stops the reading
    // after two rows.
    int columns_in;
    int rows_in;
    int columns;
    int rows;
    std::vector<double> values;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const CsvCase& row, std::ostream* out)
{
    *out << row.name;
}

class LoadCsv : public ::testing::TestWithParam<CsvCase> {};

TEST_P(LoadCsv, ReadsTable)
{
    // Both variables go in as the wish and come back as the size of the table read.
    int columns = GetParam().columns_in;
    int rows = GetParam().rows_in;
    const auto table = halvex::common::loadCSV<double>(GetParam().text, columns, rows, ';');
    ASSERT_EQ(columns, GetParam().columns);
    ASSERT_EQ(rows, GetParam().rows);
    // Holds for the empty text as well: a table of 0 by 0 still comes with a non-null pointer.
    ASSERT_TRUE(table);
    const std::vector<double> values(table.get(), table.get() + static_cast<std::size_t>(columns) * rows);
    EXPECT_EQ(values, GetParam().values);
}

// The first line sets the width, and a longer line widens the table by one column only: "1;2"
// followed by "3;4;5;6" gives three columns, the first row padded with 0 and the 6 dropped. A cell
// counts as far as it reads as a number, so "2.5mm" is 2.5 and "x" is 0.
INSTANTIATE_TEST_SUITE_P(
    Tables, LoadCsv,
    ::testing::Values(CsvCase{"two_by_two", "1;2\n3;4", -1, -1, 2, 2, {1, 2, 3, 4}},
                      CsvCase{"blank_lines_skipped", "1;2\n\n \n  \n3;4\n", -1, -1, 2, 2, {1, 2, 3, 4}},
                      CsvCase{"short_line_padded", "1;2\n3;4\n5", -1, -1, 2, 3, {1, 2, 3, 4, 5, 0}},
                      CsvCase{"empty_text", "", -1, -1, 0, 0, {}},
                      CsvCase{"bad_cells_are_zero", "1;x;2.5mm\n;3;", -1, -1, 3, 2, {1, 0, 2.5, 0, 3, 0}},
                      CsvCase{"longer_line_adds_one_column", "1;2\n3;4;5;6", -1, -1, 3, 2, {1, 2, 0, 3, 4, 5}},
                      CsvCase{"row_limit", "1;2\n3;4\n5;6", -1, 2, 2, 2, {1, 2, 3, 4}},
                      CsvCase{"windows_line_ends", "1;2\r\n3;4\r\n", -1, -1, 2, 2, {1, 2, 3, 4}}),
    [](const auto& row) { return std::string(row.param.name); });
}  // namespace
