/*
 * Parses delimited text into one row-major array, with the cell at row r and column c stored at r
 * * columns + c. A positive `rows` limits the lines read; on return `columns` and `rows` hold the
 * table's dimensions.
 */
#include <halvex/common/csv.hpp>

#include <algorithm>
#include <cstddef>
#include <sstream>
#include <vector>

namespace halvex::common {
namespace {
template <typename T>
T read_cell(const std::string& cell)
{
    std::istringstream in(cell);
    T value{};
    if (!(in >> value)) {
        // Unreadable or empty cells become zero; text after a readable number is ignored, so "12
        // m" gives 12.
        return T{};
    }
    return value;
}
}  // namespace

template <typename T>
std::shared_ptr<T> loadCSV(const std::string& text, int& columns, int& rows, char delimiter)
{
    std::vector<std::vector<T>> lines;
    std::istringstream in(text);
    std::string line;
    while (!(rows > 0 && lines.size() >= static_cast<std::size_t>(rows)) && std::getline(in, line)) {
        if (line.empty() || line == " " || line == "  ") {
            continue;
        }
        // With no column limit (-1, all bits set as unsigned) every cell is taken; otherwise a line
        // gives at most one cell more than the widest line so far.
        std::vector<T> cells;
        std::istringstream cell_stream(line);
        std::string cell;
        while (static_cast<unsigned>(cells.size()) <= static_cast<unsigned>(columns) &&
               std::getline(cell_stream, cell, delimiter)) {
            cells.push_back(read_cell<T>(cell));
        }
        columns = std::max(columns, static_cast<int>(cells.size()));
        lines.push_back(std::move(cells));
    }
    columns = std::max(columns, 0);
    if (rows <= 0) {
        rows = static_cast<int>(lines.size());
    }
    const std::size_t width = static_cast<std::size_t>(columns);
    const std::size_t count = width * static_cast<std::size_t>(rows);
    std::shared_ptr<T> table(new T[count](), std::default_delete<T[]>());
    // Copying waits until all lines are read, because a later line may widen the table: "1,2" then
    // "3,4,5" with columns -1 gives 1 2 0 3 4 5, the short row padded by the zero-filled
    // allocation.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::copy(lines[i].begin(), lines[i].end(), table.get() + i * width);
    }
    return table;
}

// The template body lives in this file, so another cell type needs its own instantiation here to
// link.
template HALVEX_EXPORT std::shared_ptr<double> loadCSV<double>(const std::string&, int&, int&, char);
}  // namespace halvex::common
