/*
 * Runs the shared camera steps against a simulated Baumer camera. The order matters: a world with
 * one interface and one camera is built, the modules are registered, and the sample calibration is
 * rewritten in memory so that its device is that camera. online_primary_camera and take_frames
 * then drive it as they drive the sample's own camera, and the world is reset last. A build
 * against the vendor SDK prints a notice instead.
 */
#include "demo_baumer.hpp"

#include <optional>
#include <sstream>
#include <string>

#include <pugixml.hpp>

#include <halvex/sdk/module_catalog.hpp>
#include <halvex/tools/process_location.hpp>

#include "demo_camera.hpp"
#include "demo_files.hpp"

#if !VUREX_BGAPI2_VENDOR
#include <bgapi2_sim.hpp>
#endif

namespace halvex::demo {
namespace demo_baumer_detail {
namespace {
/// A primary Baumer camera of the model the simulated one reports, running at 10 fps from the start.
constexpr const char* baumer_device =
    R"(<device plugin="Baumer2" id="baumer0" displayName="Baumer camera" link="required" primary="true")"
    R"( clock_sync="false"><property id="model" value="VCXG-13M"/>)"
    R"(<property id="deviceTimeFreq" value="1000000000"/><property id="init_fps" value="10"/>)"
    R"(<property id="init_running" value="true"/>)"
    R"(<property id="init_pixelFormat" value="Mono12"/><property id="availpixelFormat" value="Mono8;Mono12"/>)"
    R"(<node flipX="false" flipY="false" gain="1.0" integrationTimeFact="1.0">)"
    R"(<property id="sensor_type" value="IMX174"/><channel id="raw"/></node></device>)";

/// The sample calibration `text` with the Baumer camera in place of its devices; its scripts address that camera.
std::string with_baumer_camera(const std::string& text)
{
    pugi::xml_document document;
    document.load_string(text.c_str());
    auto configuration = document.child("configuration");
    // Removing a node invalidates its handle, so each round looks up the first remaining device
    // again; the loop ends when child() returns an empty node.
    while (auto device = configuration.child("device")) {
        configuration.remove_child(device);
    }
    pugi::xml_document camera;
    camera.load_string(baumer_device);
    // The insertion makes a deep copy, so the configuration does not depend on the local `camera`
    // document.
    configuration.insert_copy_before(camera.document_element(), configuration.child("operation"));
    // The query matches elements at any depth that carry a deviceID, so a command that named a
    // removed device now names baumer0. This id must stay equal to the one in baumer_device.
    for (const auto& command : document.select_nodes("//*[@deviceID]")) {
        command.node().attribute("deviceID").set_value("baumer0");
    }
    std::ostringstream out;
    document.save(out);
    return out.str();
}
}  // namespace
}  // namespace demo_baumer_detail

void show_baumer_camera(std::ostream& out)
{
    using namespace demo_baumer_detail;
#if VUREX_BGAPI2_VENDOR
    out << "  built against the vendor SDK: no simulated camera to show\n";
#else
    out << "  NOTE: this camera is our own simulation of the vendor SDK and a Baumer camera, not a camera.\n";
    bgapi2_sim::camera_spec camera;
    camera.serial = "SIM-BAUMER-1";
    camera.ip = 0xC0A80114;  // 192.168.1.20, in the interface's subnet
    camera.mask = 0xFFFFFF00;
    bgapi2_sim::interface_spec face{"if0", "eth0", "GEV", 0xC0A8010A, 0xFFFFFF00, {camera}};
    bgapi2_sim::build_world({{bgapi2_sim::system_spec{"sys", "Baumer", "GEV", {face}}}});

    sdk::register_all_modules();
    const auto init = tools::process_path() / "calibrations" / "simproduct" / "init.xml";
    {
        const factory::Calibration calibration(with_baumer_camera(read_file(init)), "", "simproduct-baumer",
                                               init.parent_path(), true, std::nullopt, std::nullopt);
        const auto device = online_primary_camera(calibration, out);
        (void)take_frames(*device, out);
    }
    // The inner block has already released this function's camera pointer and then the
    // calibration, so neither outlives the world being reset.
    bgapi2_sim::reset_world();
#endif
}
}  // namespace halvex::demo
