#include <halvex/common/range_selection.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string_view>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common {
namespace {
// Membership is a bit test while the bit set stays this small; a selection whose highest index lies further out
// (a single "2000000000") is searched in the sorted list instead of allocating a quarter of a gigabyte.
constexpr unsigned max_bitset_bits = 1U << 22;

[[noreturn]] void refuse()
{
    throw exception_invalid_argument(translate("can't parse range selection string"), 1);
}

struct range {
    std::int64_t first;
    std::int64_t last;
    std::int64_t step;
};

// The standard conversion on purpose: its own exceptions tell an unreadable number from an unknown shape.
std::int64_t number(const std::string& text)
{
    return std::stoi(text);
}

range parse_piece(const std::string& piece)
{
    const auto dash = split(piece, '-');
    const auto colon = split(piece, ':');
    if (dash.size() == 2)
        return {number(dash[0]), number(dash[1]), 1};
    if (colon.size() == 2)
        return {number(colon[0]), number(colon[1]), 1};
    if (colon.size() == 3)
        return {number(colon[0]), number(colon[2]), number(colon[1])};
    if (colon.size() == 1 && dash.size() == 1) {
        const auto index = number(piece);
        return {index, index, 1};
    }
    refuse();
}

void append(std::vector<unsigned>& indices, const range& r)
{
    const std::int64_t low = std::min(r.first, r.last);
    const std::int64_t high = std::max(r.first, r.last);
    // A step of 0 never reaches the end; a negative step cannot be written (a minus always separates a range).
    if (r.step <= 0 || low < 0)
        refuse();
    const std::int64_t count = (high - low) / r.step + 1;
    if (count > range_selection::max_indices)
        refuse();
    for (std::int64_t value = low; value <= high; value += r.step)
        indices.push_back(static_cast<unsigned>(value));
    // Duplicates do not count against the limit, so squeeze them out before judging the total.
    if (indices.size() > range_selection::max_indices) {
        std::sort(indices.begin(), indices.end());
        indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
        if (indices.size() > range_selection::max_indices)
            refuse();
    }
}
}  // namespace

struct range_selection::Impl {
    std::string text;
    std::vector<unsigned> selection;  // ascending, unique
    std::vector<bool> bits;           // bit i set when i is selected; empty when nothing is or when too wide
    unsigned highest = 0;
    unsigned lowest = std::numeric_limits<unsigned>::max();
};

range_selection::range_selection(std::string text, unsigned bound) : impl_(std::make_unique<Impl>())
{
    impl_->text = std::move(text);
    const std::string& source = impl_->text;
    if (source.empty())
        return;
    std::vector<unsigned> indices;
    if (source == "full" || source == "all") {
        append(indices, {0, static_cast<std::int64_t>(bound), 1});
    } else {
        std::string pieces_text = source;
        std::replace(pieces_text.begin(), pieces_text.end(), ';', ',');
        for (const auto& piece : split(pieces_text, ','))
            append(indices, parse_piece(piece));
    }
    if (!std::is_sorted(indices.begin(), indices.end()))  // a keyword or a single range comes sorted already
        std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    if (indices.empty())
        return;
    impl_->lowest = indices.front();
    impl_->highest = indices.back();
    if (impl_->highest < max_bitset_bits) {
        impl_->bits.assign(static_cast<std::size_t>(impl_->highest) + 1, false);
        for (const unsigned index : indices)
            impl_->bits[index] = true;
    }
    impl_->selection = std::move(indices);
}

range_selection::range_selection(const range_selection& other) : impl_(std::make_unique<Impl>(*other.impl_))
{
}

range_selection& range_selection::operator=(const range_selection& other)
{
    if (this != &other)
        impl_ = std::make_unique<Impl>(*other.impl_);
    return *this;
}

range_selection::~range_selection() = default;

std::vector<unsigned> range_selection::get_selection() const
{
    return impl_->selection;
}

std::string range_selection::string() const
{
    return impl_->text;
}

bool range_selection::contains(unsigned index) const
{
    if (index < impl_->lowest || index > impl_->highest)
        return false;
    if (!impl_->bits.empty())
        return impl_->bits[index];
    return std::binary_search(impl_->selection.begin(), impl_->selection.end(), index);
}

unsigned range_selection::highest() const
{
    return impl_->highest;
}

unsigned range_selection::lowest() const
{
    return impl_->lowest;
}
}  // namespace halvex::common
