#pragma once
// Forward declarations of the calibration and the module interfaces, for headers that only name them.

namespace halvex::factory {
class ModuleRegistry;
class Calibration;
struct XmlNode;
struct device_ptr;
struct command_wrapper;
struct scripts_t;
}  // namespace halvex::factory

namespace halvex::mods {
class IProduct;
class IDevice;  // defined by the device layer; the calibration only holds devices
}  // namespace halvex::mods

namespace halvex::computation::preprocessing {
class Preprocessor;  // defined by the acquisition library, which fills the preprocessor creator slot
}  // namespace halvex::computation::preprocessing
