#include "registries.hpp"

namespace halvex::sdk {

// Created while the library is loaded, in this order; destroyed at process end in the reverse order.
mesu_vault_t _mesuVault = mesu_vault_t::element_type::make_shared();
session_file_vault_t _sessionFileVault = session_file_vault_t::element_type::make_shared();
vault_ref<std::shared_ptr<factory::Calibration>> _calibrationContVault =
    vault<std::shared_ptr<factory::Calibration>>::make_shared();
vault_ref<std::shared_ptr<acquisition::GenericAcquisitionContext>> _acqContVault =
    vault<std::shared_ptr<acquisition::GenericAcquisitionContext>>::make_shared();
vault_ref<std::shared_ptr<processing::ProcessingContext>> _procContVault =
    vault<std::shared_ptr<processing::ProcessingContext>>::make_shared();
vault_ref<std::shared_ptr<processing::SingleExporter>> _exporterVault =
    vault<std::shared_ptr<processing::SingleExporter>>::make_shared();
vault_ref<std::shared_ptr<processing::Viewer>> _viewerVault = vault<std::shared_ptr<processing::Viewer>>::make_shared();
vault_ref<std::shared_ptr<common::event_base>> _eventVault = vault<std::shared_ptr<common::event_base>>::make_shared();
vault_ref<std::shared_future<common::relayed_types::update_status>> _asyncCallVault =
    vault<std::shared_future<common::relayed_types::update_status>>::make_shared();
vault_ref<std::shared_future<std::shared_ptr<data::Measurement>>> _asyncCaptureVault =
    vault<std::shared_future<std::shared_ptr<data::Measurement>>>::make_shared();
vault_ref<std::shared_ptr<processing::Worker>> _workerVault = vault<std::shared_ptr<processing::Worker>>::make_shared();
vault_ref<userplugin::return_t> _viewVault = vault<userplugin::return_t>::make_shared();

void release_registries() noexcept
{
    // Events, pending setter results and captures first: they may hold measurements; contexts last, after what was
    // made from them. Each reset destroys the registry with every entry whose last owner it was.
    _eventVault.reset();
    _asyncCallVault.reset();
    _asyncCaptureVault.reset();
    _mesuVault.reset();
    _calibrationContVault.reset();
    _sessionFileVault.reset();
    _acqContVault.reset();
    _procContVault.reset();
    _exporterVault.reset();
    _viewerVault.reset();
    _viewVault.reset();
}

}  // namespace halvex::sdk
