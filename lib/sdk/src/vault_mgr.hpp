#pragma once
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::sdk {

/// A handle registry: maps int handles to stored values. Handles count up from 1 and are never reused, so a stale
/// handle fails clearly instead of reaching another object. One thread at a time: the registries keep it inside a
/// `locked_type`, whose accessor every operation needs.
template <class T>
class vault_mgr {
public:
    /// `first_handle` is for tests that need a counter near its end.
    explicit vault_mgr(std::int32_t first_handle = 1) : next_id_(first_handle) {}

    /// A copy of the stored value (for a shared_ptr: one more owner). Throws exception_invalid_argument
    /// "Element does not exist." for an absent handle.
    T get(std::int32_t handle) const
    {
        const auto entry = items_.find(handle);
        if (entry == items_.end()) {
            throw common::exception_invalid_argument(translate("Element does not exist."), 1);
        }
        return entry->second;
    }

    /// Stores the value under the next handle and returns it. Once the largest int handle was issued, refuses with
    /// exception_invalid_state instead of wrapping around to handles in use or to 0.
    std::int32_t insert(T value)
    {
        if (exhausted_) {
            throw common::exception_invalid_state(translate("No handle left in this registry."), 1);
        }
        const std::int32_t handle = next_id_;
        if (handle == std::numeric_limits<std::int32_t>::max()) {
            exhausted_ = true;
        } else {
            ++next_id_;
        }
        items_.insert_or_assign(handle, std::move(value));
        return handle;
    }

    /// Removes the entry; an absent handle is no error. The value is destroyed here when this was its last owner.
    void erase(std::int32_t handle) { items_.erase(handle); }

    /// The smallest handle whose stored shared_ptr points to `object`; 0 when there is none.
    template <class U>
    std::int32_t handle_of(const U* object) const
    {
        for (const auto& [handle, value] : items_) {
            if (value.get() == object) {
                return handle;
            }
        }
        return 0;
    }

    std::size_t size() const noexcept { return items_.size(); }

private:
    std::map<std::int32_t, T> items_;
    std::int32_t next_id_;
    bool exhausted_ = false;
};

}  // namespace halvex::sdk
