#pragma once
#include <memory>
#include <string>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/factory/fwd.hpp>  // ModuleRegistry
#include <halvex/mods/device.hpp>

namespace halvex::mods {
/// Creates the devices of a calibration's device nodes by their "plugin" attribute. Constructing the one instance
/// registers the device drivers ("Baumer2", "SimCam") once; the library's init does that through the module catalogue,
/// code that uses the core without that init calls `getInstance` itself before any worker thread exists. Immutable
/// after construction.
class HALVEX_EXPORT device_factory {
public:
    /// The one instance; the first call registers the drivers into the process's module registry.
    static const device_factory& getInstance();
    /// The one instance; the first call registers the drivers into `registry`. Throws what the registry throws
    /// (a frozen registry); a failed first call may be repeated.
    static const device_factory& getInstance(halvex::factory::ModuleRegistry& registry);

    /// As factory::getMod for IDevice: the device, or empty (with the reason logged) when it cannot be created.
    /// Throws exception_parse_error ("Node was empty") for an empty node.
    std::shared_ptr<IDevice> getDevice(const pugi::xml_node& node) const;
    /// The fixed list of driver tags, whatever is registered.
    operator std::string() const;

private:
    explicit device_factory(halvex::factory::ModuleRegistry& registry);
};
}  // namespace halvex::mods
