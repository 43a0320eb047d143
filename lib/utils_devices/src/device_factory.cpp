#include <halvex/mods/device_factory.hpp>

#include <halvex/common/log.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/baumer/baumer2.hpp>
#include <halvex/mods/host_factory.hpp>
#include <halvex/mods/simcam/simcam.hpp>
#include <halvex/mods/vimba/vimba.hpp>

namespace halvex::mods {
device_factory::device_factory(halvex::factory::ModuleRegistry& registry)
{
    registry.add_module("devices");
    // Registered in every build: without the vendor runtime a "Baumer2" device fails at construction, at once.
    log_debug("announce MODS_DEVICE_BAUMER (Baumer2)");
    registry.add_device("Baumer2", &baumer::Baumer2::generate);
    // Likewise: without the vendor runtime a "Vimba" device fails at construction ("Failed to load device driver.").
    log_debug("announce MODS_DEVICE_VIMBA (VIMBA)");
    registry.add_device("Vimba", &vimba::Vimba::generate);
    log_debug("announce MODS_DEVICE_SIMCAM (Simulated Device)");
    registry.add_device("SimCam", &simcam::SimCam::generate);
}

const device_factory& device_factory::getInstance(halvex::factory::ModuleRegistry& registry)
{
    static const device_factory instance(registry);
    return instance;
}

const device_factory& device_factory::getInstance()
{
    auto registry = halvex::factory::ModuleRegistry::process();
    return getInstance(registry);
}

std::shared_ptr<IDevice> device_factory::getDevice(const pugi::xml_node& node) const
{
    return factory::getMod<IDevice>(node);
}

device_factory::operator std::string() const
{
    return "Device Mods loaded: 'MODS_DEVICE_BAUMER MODS_DEVICE_VIMBA MODS_DEVICE_SIMCAM'";
}
}  // namespace halvex::mods
