/*
 * Gives both reference types a lexicographic order, in which a later field counts only when all
 * earlier ones are equal. Strings compare character by character, so "10" sorts before "9".
 */
#include <halvex/data/ref_data_order.hpp>

#include <cstdint>
#include <string>
#include <tuple>

namespace halvex::data {

bool operator<(const MeasurementRefData& left, const MeasurementRefData& right) noexcept
{
    using key = std::tuple<const std::string&, const std::string&, std::int64_t>;
    return key(left.get_name(), left.get_folder(), left.get_time()) <
           key(right.get_name(), right.get_folder(), right.get_time());
}

bool operator<(const SessionRefData& left, const SessionRefData& right) noexcept
{
    using key = std::tuple<const std::string&, const std::string&, std::int64_t, std::uint64_t>;
    // The index comes last and separates entries that share name, path and time.
    return key(left.get_name(), left.get_path(), left.get_time(), left.get_index()) <
           key(right.get_name(), right.get_path(), right.get_time(), right.get_index());
}

}  // namespace halvex::data
