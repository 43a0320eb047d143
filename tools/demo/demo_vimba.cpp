/*
 * Swaps the devices of a sample calibration for one Allied Vision camera and takes colour frames
 * from its simulation. The order matters: the simulated world is built and given its mosaic before
 * the calibration opens the camera, and it is reset only after camera and calibration have gone
 * out of scope. Each triggered frame is fetched by its id, checked and copied into an image, and
 * the last copy becomes a PNG file. In a build with the vendor API only a notice is printed.
 */
#include "demo_vimba.hpp"

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <pugixml.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/sdk/module_catalog.hpp>
#include <halvex/tools/process_location.hpp>

#include "demo_camera.hpp"
#include "demo_files.hpp"

#if !VUREX_VMBCPP_VENDOR
#include <vmbcpp_sim.hpp>
#endif

namespace halvex::demo {
namespace demo_vimba_detail {
namespace {
// The camera description and the mosaic both take their size from these two constants, so the
// payload of 640 x 480 = 307200 bytes always matches the announced frame.
constexpr std::uint32_t width = 640;
constexpr std::uint32_t height = 480;

/// A primary Allied Vision colour camera of the model the simulated one reports, demosaicing its BayerRG8 frames.
constexpr const char* vimba_device =
    R"(<device plugin="Vimba" id="vimba0" displayName="Allied Vision camera" link="required" primary="true">)"
    R"(<property id="model" value="Alvium 1800 U-240c"/><property id="init_fps" value="10"/>)"
    R"(<property id="init_pixelFormat" value="BayerRG8"/><property id="availpixelFormat" value="BayerRG8"/>)"
    R"(<property id="doBayerCorrection" value="true"/>)"
    R"(<node flipX="false" flipY="false" color="true" gain="1.0" integrationTimeFact="1.0">)"
    R"(<property id="sensor_type" value="IMX392"/><channel id="raw"/></node></device>)";

/// The sample calibration `text` with the Allied Vision camera in place of its devices; its scripts address it.
std::string with_vimba_camera(const std::string& text)
{
    pugi::xml_document document;
    document.load_string(text.c_str());
    auto configuration = document.child("configuration");
    // Removing a node invalidates its handle, so the first device is looked up afresh each round
    // until none is left and the handle tests false.
    while (auto device = configuration.child("device")) {
        configuration.remove_child(device);
    }
    pugi::xml_document camera;
    camera.load_string(vimba_device);
    // Inserts a deep copy, so the `camera` document may go away afterwards. The configuration
    // needs an "operation" child: with an empty reference node pugixml inserts nothing.
    configuration.insert_copy_before(camera.document_element(), configuration.child("operation"));
    // The commands still name the devices just removed. All of them, wherever they stand in the
    // document, are pointed at the id given in `vimba_device`; the two texts have to agree.
    for (const auto& command : document.select_nodes("//*[@deviceID]")) {
        command.node().attribute("deviceID").set_value("vimba0");
    }
    std::ostringstream out;
    document.save(out);
    return out.str();
}

// Marked noreturn because callers go on to use what they have just checked, with no return of
// their own after the call.
[[noreturn]] void fail(const std::string& what)
{
    throw common::exception_invalid_state(to_wmsg(what), 1);
}

#if !VUREX_VMBCPP_VENDOR
/// A BayerRG mosaic of a scene whose red grows to the right, blue downwards, green constant.
std::vector<std::uint8_t> mosaic_scene()
{
    std::vector<std::uint8_t> bytes(std::size_t{width} * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            // In the BayerRG pattern red sits on even rows and columns, blue on odd rows and
            // columns, and green on the other two places of each 2 x 2 block.
            const bool red = y % 2 == 0 && x % 2 == 0;
            const bool blue = y % 2 == 1 && x % 2 == 1;
            // Multiplying before dividing keeps the integer ramp from collapsing to zero. Red at x
            // = 320 is 320 * 255 / 640 = 127 and at the last even column, 638, it is 254; blue
            // reaches 254 at y = 479.
            bytes[std::size_t{y} * width + x] = static_cast<std::uint8_t>(red    ? x * 255 / width
                                                                          : blue ? y * 255 / height
                                                                                 : 128);
        }
    }
    return bytes;
}
#endif

/// The frame's 8-bit colour image; prints its id and capture time.
cv::Mat colour_image(std::ostream& out, const mods::ICam& camera, std::uint64_t id, const mods::frame_data_map& frame)
{
    const auto channel = camera.get_channelName();
    // A frame map holds the image under the channel's name and its record under the same name with
    // "_info" added. A missing entry and one of another type both end as null and are refused
    // together below.
    const auto info = frame.find(channel + "_info");
    const auto record = info == frame.end() ? nullptr : std::dynamic_pointer_cast<data::CamDataInfo>(info->second);
    const auto image = frame.find(channel);
    const auto pixels = image == frame.end()
                            ? nullptr
                            : std::dynamic_pointer_cast<data::GenericData<unsigned char>>(image->second);
    if (!record || !pixels) {
        fail("Frame " + std::to_string(id) + " came without its colour image or info record.");
    }
    out << "    frame " << id << "  captured " << common::timestamp_to_string(record->capture_time) << "  format "
        << record->pixel_format << "\n";
    const auto size = pixels->size();
    // The size array gives the width first, cv::Mat wants the rows first. The header only borrows
    // the frame's memory, so the clone is what lets the image outlive the frame, which the caller
    // drops after each shot.
    return cv::Mat(static_cast<int>(size[1]), static_cast<int>(size[0]), CV_8UC3,
                   const_cast<void*>(pixels->get_const_anonymous()))
        .clone();
}
}  // namespace
}  // namespace demo_vimba_detail

void show_vimba_camera(const std::filesystem::path& out_dir, std::ostream& out)
{
#if VUREX_VMBCPP_VENDOR
    (void)out_dir;
    out << "  built against the vendor API: no simulated camera to show\n";
#else
    out << "  NOTE: this camera is our own simulation of the vendor API and an Allied Vision camera, not a camera.\n";
    vmbcpp_sim::camera_spec spec;
    spec.id = "DEV_SIM_VIMBA";
    spec.serial = "SIM-VIMBA-1";
    spec.width = demo_vimba_detail::width;
    spec.height = demo_vimba_detail::height;
    // set_payload addresses a camera by its id, so the world holding that camera is built first.
    vmbcpp_sim::build_world({{spec}});
    vmbcpp_sim::set_payload(spec.id, demo_vimba_detail::mosaic_scene());

    sdk::register_all_modules();
    const auto init = tools::process_path() / "calibrations" / "simproduct" / "init.xml";
    cv::Mat last;
    {
        // The block ends the life of the camera handle and then of the calibration before the
        // simulated world beneath them is reset.
        const factory::Calibration calibration(demo_vimba_detail::with_vimba_camera(read_file(init)), "",
                                               "simproduct-vimba", init.parent_path(), true, std::nullopt,
                                               std::nullopt);
        const auto camera = online_primary_camera(calibration, out);
        out << "  3 software-triggered frames:\n";
        for (int shot = 0; shot < 3; ++shot) {
            // The id returned by the trigger selects the frame to wait for, so each image belongs
            // to its own shot; an empty map means that it did not come in time.
            const auto id = camera->trigger();
            const auto frame = camera->getData(id, 5000);
            if (frame.empty()) {
                demo_vimba_detail::fail("Frame " + std::to_string(id) + " did not arrive.");
            }
            // Overwritten by each shot, so the third image is the one saved.
            last = demo_vimba_detail::colour_image(out, *camera, id, frame);
        }
    }
    vmbcpp_sim::reset_world();
    cv::cvtColor(last, last, cv::COLOR_RGB2BGR);  // the driver's colour images hold red first, a PNG file blue first
    const auto png = out_dir / "vimba_last_frame.png";
    if (!cv::imwrite(png.string(), last)) {
        demo_vimba_detail::fail("Cannot write " + png.string() + ".");
    }
    out << "  last frame:    " << png.string() << " (" << last.cols << " x " << last.rows << ", 8 bit colour)\n";
#endif
}
}  // namespace halvex::demo
