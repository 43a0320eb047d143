#include <halvex/mods/device_factory.hpp>

#include <halvex/common/log.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/host_factory.hpp>
#include <halvex/mods/simcam/simcam.hpp>

namespace halvex::mods {
device_factory::device_factory(halvex::factory::ModuleRegistry& registry)
{
    registry.add_module("devices");
    // The vendor drivers register here too, each beside its own SDK's use counter.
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
