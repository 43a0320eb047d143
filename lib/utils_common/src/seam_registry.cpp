/*
 * A registry with two phases: modules and service implementations are added while it is open, then
 * freeze closes it for good and service lookups go on without a lock. Services are kept by type in
 * erased form, modules as a plain list of names. Registering takes the mutex and checks the frozen
 * flag under it, so no entry can slip in after the freeze.
 */
#include <halvex/common/seam_registry.hpp>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common {
struct SeamRegistry::Impl {
    // Written only while open, under mutex; once frozen is set (release) nothing changes, so readers that saw it
    // (acquire) read without the lock.
    mutable std::mutex mutex;  // guards names and services while the registry is open
    std::vector<std::string> names;
    std::map<std::type_index, std::shared_ptr<const void>> services;
    std::atomic<bool> frozen{false};

    // Caller holds mutex.
    void check_open(const std::string& what) const
    {
        // Relaxed is enough: freeze stores the flag under the same mutex the caller holds.
        if (frozen.load(std::memory_order_relaxed)) {
            throw exception_invalid_state(
                to_wmsg("The module registry is frozen; '" + what + "' cannot be registered."), 1);
        }
    }
};

SeamRegistry::SeamRegistry() : impl_(std::make_unique<Impl>())
{
}
SeamRegistry::~SeamRegistry() = default;

SeamRegistry& SeamRegistry::process()
{
    static SeamRegistry registry;
    return registry;
}

void SeamRegistry::add_module(const std::string& name)
{
    std::scoped_lock lock(impl_->mutex);
    impl_->check_open(name);
    if (std::find(impl_->names.begin(), impl_->names.end(), name) != impl_->names.end()) {
        throw exception_invalid_argument(to_wmsg("'" + name + "' is registered already."), 1);
    }
    impl_->names.push_back(name);
}

std::vector<std::string> SeamRegistry::modules() const
{
    std::scoped_lock lock(impl_->mutex);
    return impl_->names;
}

// The type index is the only record of what the pointer really is, so it must be paired with a
// pointer to that very type.
void SeamRegistry::provide_erased(std::type_index type, const std::string& name,
                                  std::shared_ptr<const void> implementation)
{
    std::scoped_lock lock(impl_->mutex);
    impl_->check_open(name);
    if (!implementation) {
        throw exception_invalid_argument(to_wmsg("No implementation given for '" + name + "'."), 1);
    }
    // emplace leaves an existing entry alone, so the first provider stays. The key is the type;
    // name serves only the message.
    if (!impl_->services.emplace(type, std::move(implementation)).second) {
        throw exception_invalid_argument(to_wmsg("'" + name + "' is registered already."), 1);
    }
}

// Returns null for an unknown type. The registry keeps its share of the object, and no entry is
// removed or replaced, so the pointer holds as long as the registry does.
const void* SeamRegistry::find_erased(std::type_index type) const
{
    const auto lookup = [&] {
        const auto found = impl_->services.find(type);
        return found == impl_->services.end() ? nullptr : found->second.get();
    };
    if (impl_->frozen.load(std::memory_order_acquire)) {
        return lookup();  // the allocation path: no lock once frozen
    }
    std::scoped_lock lock(impl_->mutex);
    return lookup();
}

void SeamRegistry::freeze() noexcept
{
    // The lock waits for a registration in progress, so the release store publishes complete
    // containers.
    std::scoped_lock lock(impl_->mutex);
    impl_->frozen.store(true, std::memory_order_release);
}

bool SeamRegistry::frozen() const noexcept
{
    return impl_->frozen.load(std::memory_order_acquire);
}

// The lock ends with the call, so a freeze may follow right after a successful check.
void SeamRegistry::require_open(const std::string& what) const
{
    std::scoped_lock lock(impl_->mutex);
    impl_->check_open(what);
}
}  // namespace halvex::common
