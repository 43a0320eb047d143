#pragma once
#include <memory>
#include <string>
#include <typeindex>
#include <vector>

#include <halvex/common/export.hpp>

namespace halvex::common {
/// What start-up registers for the libraries below the modules: module names, and one implementation per service
/// interface (the CUDA memories of the memory factory, creator slots). Filled once before any worker thread exists,
/// then frozen; after `freeze` nothing is added and every read is lock-free. Thread-safe.
class HALVEX_EXPORT SeamRegistry {
public:
    SeamRegistry();
    ~SeamRegistry();
    SeamRegistry(const SeamRegistry&) = delete;
    SeamRegistry& operator=(const SeamRegistry&) = delete;

    /// The registry of the process, which the library's init fills and freezes.
    static SeamRegistry& process();

    /// Records a module by name. Throws exception_invalid_state when frozen, exception_invalid_argument when the
    /// name is registered already.
    void add_module(const std::string& name);
    /// The registered module names, in registration order.
    std::vector<std::string> modules() const;

    /// Installs the one implementation of `Service`, called `name` in messages; throws as add_module when frozen
    /// or when one is installed, exception_invalid_argument when `implementation` is null.
    template <class Service>
    void provide(const std::string& name, std::shared_ptr<const Service> implementation)
    {
        provide_erased(typeid(Service), name, std::move(implementation));
    }
    /// The implementation of `Service`, or null. It lives as long as the registry and is never replaced.
    template <class Service>
    const Service* find() const
    {
        return static_cast<const Service*>(find_erased(typeid(Service)));
    }

    /// Ends registration; later registrations are refused.
    void freeze() noexcept;
    bool frozen() const noexcept;
    /// Throws exception_invalid_state naming `what` when frozen; for registrations kept outside this object.
    void require_open(const std::string& what) const;

private:
    void provide_erased(std::type_index type, const std::string& name, std::shared_ptr<const void> implementation);
    const void* find_erased(std::type_index type) const;

    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace halvex::common
