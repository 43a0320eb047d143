#pragma once
// Forward declarations of the device interfaces and drivers, for headers that only name them.

namespace halvex::mods {
class IDevice;
class ICam;
class device_factory;
}  // namespace halvex::mods

namespace halvex::mods::simcam {
class SimCam;
}  // namespace halvex::mods::simcam

namespace halvex::mods::baumer {
class Baumer2;
}  // namespace halvex::mods::baumer

namespace halvex::mods::vimba {
class Vimba;
}  // namespace halvex::mods::vimba
