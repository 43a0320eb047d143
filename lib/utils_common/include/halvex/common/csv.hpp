#pragma once
#include <memory>
#include <string>

#include <halvex/common/export.hpp>

namespace halvex::common {
/// Reads a table of numbers from text: lines end at a line feed, cells are split at `delimiter`, and
/// the lines "", " " and "  " are skipped. `columns` and `rows` enter as limits (-1: none; a positive
/// row count stops after that many lines) and leave as the table's size. Returns columns x rows
/// values in row-major order, zero where a line is short or a cell holds no number. Never throws for
/// bad text. Instance: double.
template <typename T>
HALVEX_EXPORT std::shared_ptr<T> loadCSV(const std::string& text, int& columns, int& rows, char delimiter);
}  // namespace halvex::common
