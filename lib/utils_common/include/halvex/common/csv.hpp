#pragma once
#include <cstddef>
#include <istream>
#include <iterator>
#include <locale>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <halvex/common/export.hpp>

namespace halvex::common {
/// Reads a table of numbers from text: lines end at a line feed, cells are split at `delimiter`, and
/// the lines "", " " and "  " are skipped. `columns` and `rows` enter as limits (-1: none; a positive
/// row count stops after that many lines) and leave as the table's size. Returns columns x rows
/// values in row-major order, zero where a line is short or a cell holds no number. Never throws for
/// bad text. Instance: double.
template <typename T>
HALVEX_EXPORT std::shared_ptr<T> loadCSV(const std::string& text, int& columns, int& rows, char delimiter);

/// One line of a separated table, split into numbers. A line with k separators gives k + 1 values (an
/// empty line one value, a trailing separator an empty last cell). A cell is read with the classic
/// locale: leading blanks skipped, the longest numeric prefix taken, the rest ignored; a cell without a
/// number reads as 0. A carriage return before the line end stays in the last cell, where it is ignored.
template <typename T>
class csv_row {
public:
    explicit csv_row(char separator = ';') : separator_(separator) {}

    /// Reads the next line of `in` (up to a line feed, which is consumed) and replaces the values.
    void read_next_row(std::istream& in)
    {
        std::getline(in, line_);
        values_.clear();
        std::size_t begin = 0;
        for (std::size_t end = line_.find(separator_); end != std::string::npos; end = line_.find(separator_, begin)) {
            values_.push_back(read_cell(line_.substr(begin, end - begin)));
            begin = end + 1;
        }
        values_.push_back(read_cell(line_.substr(begin)));
    }

    std::size_t size() const noexcept { return values_.size(); }
    const T& operator[](std::size_t index) const { return values_[index]; }
    const std::vector<T>& values() const noexcept { return values_; }
    const std::string& line() const noexcept { return line_; }

private:
    static T read_cell(const std::string& cell)
    {
        std::istringstream in(cell);
        in.imbue(std::locale::classic());
        T value{};
        if (!(in >> value)) {
            return T{};
        }
        return value;
    }

    std::string line_;
    std::vector<T> values_;
    char separator_;
};

/// Input iterator over the rows of a text stream. At its end when the stream was not good at construction
/// or a read failed; the last line without a final line feed is still a row. The stream must outlive it.
template <typename T = double>
class csv_iterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = csv_row<T>;
    using difference_type = std::ptrdiff_t;
    using pointer = const csv_row<T>*;
    using reference = const csv_row<T>&;

    /// The end iterator.
    csv_iterator() = default;
    csv_iterator(std::istream& in, char separator) : in_(in.good() ? &in : nullptr), row_(separator) { advance(); }

    reference operator*() const { return row_; }
    pointer operator->() const { return &row_; }
    csv_iterator& operator++()
    {
        advance();
        return *this;
    }
    bool at_end() const noexcept { return in_ == nullptr; }
    bool operator==(const csv_iterator& other) const noexcept { return in_ == other.in_; }

private:
    void advance()
    {
        if (in_ == nullptr) {
            return;
        }
        row_.read_next_row(*in_);
        if (in_->fail() || in_->bad()) {
            in_ = nullptr;
        }
    }

    std::istream* in_ = nullptr;
    csv_row<T> row_;
};
}  // namespace halvex::common
