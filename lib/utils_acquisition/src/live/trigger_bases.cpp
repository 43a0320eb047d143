/*
 * Every access takes the mutex once for its whole step, so a reader gets bases and offset from the
 * same reset, never a mix of two.
 */
#include "trigger_bases.hpp"

namespace halvex::acquisition {

void trigger_bases::reset(const base_map& next, const std::string& primary_id)
{
    std::scoped_lock lock(mutex_);
    for (const auto& [id, base] : next) {
        bases_[id] = base;
    }
    // For a primary without a base, operator[] adds one of 0, and the offset becomes 0.
    offset_ = bases_[primary_id];
}

trigger_bases::record_view trigger_bases::for_record(std::uint64_t trigger_id) const
{
    std::scoped_lock lock(mutex_);
    // With an offset of 100, trigger 105 gives a delta of 5.
    return {bases_, trigger_id - offset_};
}

void trigger_bases::skip_lost_primary_frame(const std::function<bool(const std::string&)>& is_primary)
{
    std::scoped_lock lock(mutex_);
    for (auto& [id, base] : bases_) {
        if (base != 0 && !is_primary(id)) {
            ++base;
        }
    }
}

std::uint64_t trigger_bases::offset() const
{
    std::scoped_lock lock(mutex_);
    return offset_;
}

trigger_bases::base_map trigger_bases::bases() const
{
    std::scoped_lock lock(mutex_);
    return bases_;
}

}  // namespace halvex::acquisition
