#pragma once
#include <cstdint>
#include <future>
#include <memory>
#include <utility>

#include <halvex/acquisition/fwd.hpp>
#include <halvex/common/events.hpp>
#include <halvex/common/export.hpp>
#include <halvex/common/locked_type.hpp>
#include <halvex/common/relayed.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/factory/fwd.hpp>
#include <halvex/processing/fwd.hpp>
#include <halvex/userplugin/output.hpp>

#include "vault_mgr.hpp"

// The registries only hold shared references, so the stored classes need not be complete here.

namespace halvex::sdk {

template <class Value>
using vault = common::locked_type<vault_mgr<Value>>;
template <class Value>
using vault_ref = std::shared_ptr<vault<Value>>;

using mesu_vault_t = vault_ref<std::shared_ptr<data::Measurement>>;
using session_file_vault_t = vault_ref<std::shared_ptr<data::SessionFile>>;

// The handle registries of the C interface, created empty when the library is loaded. `vurex_shutdown` empties
// every one but `_workerVault` (see release_registries); nothing creates them again. Reach them through the helpers
// below, which refuse a released registry instead of dereferencing an empty pointer.
HALVEX_EXPORT extern mesu_vault_t _mesuVault;
HALVEX_EXPORT extern session_file_vault_t _sessionFileVault;
HALVEX_EXPORT extern vault_ref<std::shared_ptr<factory::Calibration>> _calibrationContVault;
HALVEX_EXPORT extern vault_ref<std::shared_ptr<acquisition::GenericAcquisitionContext>> _acqContVault;
HALVEX_EXPORT extern vault_ref<std::shared_ptr<processing::ProcessingContext>> _procContVault;
HALVEX_EXPORT extern vault_ref<std::shared_ptr<processing::SingleExporter>> _exporterVault;
HALVEX_EXPORT extern vault_ref<std::shared_ptr<processing::Viewer>> _viewerVault;
HALVEX_EXPORT extern vault_ref<std::shared_ptr<common::event_base>> _eventVault;
HALVEX_EXPORT extern vault_ref<std::shared_future<common::relayed_types::update_status>> _asyncCallVault;
HALVEX_EXPORT extern vault_ref<std::shared_future<std::shared_ptr<data::Measurement>>> _asyncCaptureVault;
HALVEX_EXPORT extern vault_ref<std::shared_ptr<processing::Worker>> _workerVault;
// The outputs of one viewer run (or one worker result) each.
HALVEX_EXPORT extern vault_ref<userplugin::return_t> _viewVault;

/// Releases the registries in the shut-down order; each entry ends with its last owner. Not thread-safe: the
/// caller runs it when no other call of the library is running.
void release_registries() noexcept;

/// The registry; exception_invalid_state when `vurex_shutdown` released it.
template <class Value>
vault<Value>& use(const vault_ref<Value>& registry)
{
    if (!registry) {
        throw common::exception_invalid_state(translate("The library has been shut down."), 1);
    }
    return *registry;
}

/// Copies the value of `handle` out; the registry is locked only for the copy, so the caller works on its copy
/// unlocked. Throws "Element does not exist." for an unknown handle.
template <class Value>
Value lookup(const vault_ref<Value>& registry, std::int32_t handle)
{
    return use(registry).get_accessor()->get(handle);
}

/// Stores a built value under a new handle; the registry is locked only for the insertion.
template <class Value>
std::int32_t store(const vault_ref<Value>& registry, Value value)
{
    return use(registry).get_mutable_accessor()->insert(std::move(value));
}

/// The create pattern: writes 0 into `*o_handle`, then builds the value with `make` and stores it under a new handle
/// in `*o_handle`, the registry locked throughout. Every other call of that registry waits for the construction, the
/// handles keep the order of the constructions, and one that throws consumes no handle. `make` must reach no registry
/// of the C interface.
template <class Value, class Make>
void store_built(const vault_ref<Value>& registry, std::int32_t* o_handle, Make&& make)
{
    *o_handle = 0;
    auto accessor = use(registry).get_mutable_accessor();
    Value value = std::forward<Make>(make)();
    *o_handle = accessor->insert(std::move(value));
}

/// The release pattern: erases `*handle` when it is not 0 (an unknown handle is no error), then writes 0 into it.
/// The value may be destroyed under the registry's lock when the registry held its last reference.
template <class Value>
void release(const vault_ref<Value>& registry, std::int32_t* handle)
{
    if (*handle != 0) {
        use(registry).get_mutable_accessor()->erase(*handle);
    }
    *handle = 0;
}

}  // namespace halvex::sdk
