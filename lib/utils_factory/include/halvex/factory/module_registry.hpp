#pragma once
#include <functional>
#include <memory>
#include <string>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/common/seam_registry.hpp>
#include <halvex/factory/fwd.hpp>
#include <halvex/mods/host_factory.hpp>

namespace halvex::factory {
/// Builds the frame preprocessor of a calibration from its "/configuration/preprocessor" element.
using PreprocessorCreator =
    std::function<std::shared_ptr<computation::preprocessing::Preprocessor>(const pugi::xml_node&)>;

/// What camera modules, device drivers and the acquisition library register into at start-up: the common seam
/// registry (module names, services) extended by the creators of the factories. A view: the state lives in the
/// seam registry and the factories' maps, so copies refer to the same registry. Start-up only, one thread.
class HALVEX_EXPORT ModuleRegistry {
public:
    explicit ModuleRegistry(common::SeamRegistry& seams);
    /// A view of the process's registry, which the library's init fills and freezes.
    static ModuleRegistry process();

    common::SeamRegistry& seams() const noexcept { return *seams_; }

    /// Records a module by name; refused when frozen or when the name is registered already.
    void add_module(const std::string& name);
    /// Sets the camera-line module creator of `key`; a key registered again replaces the old creator. Refused
    /// (exception_invalid_state) when frozen.
    void add_product(const std::string& key, mods::HostFactory<mods::IProduct>::creator_type creator);
    /// Sets the device creator of `key`, by the same rules.
    void add_device(const std::string& key, mods::HostFactory<mods::IDevice>::creator_type creator);
    /// Installs the one preprocessor creator; refused when frozen or when one is installed.
    void set_preprocessor_creator(PreprocessorCreator creator);

    /// Ends registration.
    void freeze() noexcept { seams_->freeze(); }

private:
    common::SeamRegistry* seams_;
};

/// The preprocessor creator of the process's registry, or null when none is installed.
HALVEX_EXPORT const PreprocessorCreator* preprocessor_creator();
}  // namespace halvex::factory
