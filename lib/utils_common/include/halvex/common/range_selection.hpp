#pragma once
#include <memory>
#include <string>
#include <vector>

#include <halvex/common/export.hpp>

namespace halvex::common {
/// A set of non-negative indices parsed from text: "" (none), "full" or "all" (0 through bound), or pieces separated
/// by "," or ";", each a number, a range "a-b" or "a:b", or "start:step:end". Immutable after construction.
class HALVEX_EXPORT range_selection {
public:
    /// Throws exception_invalid_argument "can't parse range selection string" for a piece of no known shape, a step
    /// of 0 or a selection of more than 2^20 indices; std::invalid_argument or std::out_of_range for a number that
    /// cannot be read as an int. `bound` limits only what "full" and "all" select.
    range_selection(std::string text, unsigned bound);
    range_selection(const range_selection& other);
    range_selection& operator=(const range_selection& other);
    ~range_selection();

    /// The selected indices, ascending, without duplicates.
    std::vector<unsigned> get_selection() const;
    /// The text exactly as given.
    std::string string() const;
    bool contains(unsigned index) const;
    /// The largest selected index; 0 when nothing is selected.
    unsigned highest() const;
    /// The smallest selected index; 4294967295 when nothing is selected.
    unsigned lowest() const;

    /// The most indices one selection may hold.
    static constexpr unsigned max_indices = 1U << 20;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace halvex::common
