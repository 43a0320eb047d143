// The devices of a calibration made through the device factory: the sample calibration's simulated camera, and
// broken device nodes, which never leave an empty device in the list.
#include <halvex/factory/calibration.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/factory/calibration_sections.hpp>
#include <halvex/mods/device_factory.hpp>
#include <halvex/test/build_paths.hpp>

#include "simcam_support.hpp"

namespace {
using namespace simcam_test;
using halvex::common::level;
using halvex::factory::Calibration;

// Binary mode keeps the bytes as they are in the file. A file that cannot be opened gives an empty
// string, not an exception, so a wrong path shows only later, in the calibration.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::shared_ptr<Calibration> make_calibration(const std::string& text)
{
    // Called for its effect alone: the device plug-ins, SimCam among them, are registered before
    // the calibration looks one up.
    halvex::mods::device_factory::getInstance();
    return std::make_shared<Calibration>(text, "", "init.xml", "/calibrations/cam/init.xml", true, std::nullopt,
                                         std::nullopt);
}

// The device elements are pasted in unescaped and in the order given, and that order is what the
// tests expect of the list.
std::string document_with(const std::string& devices)
{
    return "<configuration><product plugin=\"Any\" displayName=\"Cam\"><property id=\"serialNumber\" value=\"42\"/>"
           "</product>" +
           devices + "</configuration>";
}

// A working SimCam element named `name`; `broken` leaves out its required "mode".
std::string simcam_element(const std::string& name, const std::string& link, bool broken)
{
    // The parts are joined as plain text, so `name` and `link` must not hold quotes or other XML
    // special characters. `link` decides what a failure means: "required" or "optional".
    return "<device plugin=\"SimCam\" displayName=\"" + name + "\" link=\"" + link + "\">" +
           (broken ? "" : property("mode", "sim")) + property("res_x", "64") +
           "<node gain=\"1\"><channel id=\"raw\"/></node></device>";
}

TEST(SimCamCalibration, SampleCalibrationMakesItsRunningCamera)
{
    const auto calibration = make_calibration(
        read_file(halvex::test::source_dir() / "share/calibrations/simproduct/init.xml"));
    const auto devices = calibration->get_devices();
    // Stops the test here if the list is empty, before the first entry is read.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_TRUE(devices[0].required);
    EXPECT_TRUE(devices[0].primary);
    const auto camera = std::dynamic_pointer_cast<ICam>(devices[0].device);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->get_DisplayName(), "Simulated Camera");
    EXPECT_EQ(camera->get_channelName(), "raw");
    // No setter has been called, so the camera must be running at 10 frames per second straight
    // from being made.
    EXPECT_TRUE(camera->get_Run());
    EXPECT_EQ(camera->get_FPS(), 10.0);
    // The trigger is sent only after the camera is online, so the wait for the frame does not have
    // to cover its start-up.
    ASSERT_TRUE(wait_online(*camera));
    const auto id = camera->trigger();
    const auto frame = camera->getData(id, 20'000);
    const auto info = info_of(frame, "raw");
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->width, 512u);
}

// One broken required camera costs the whole list, even though the good one before it could be
// made. Building the calibration is still expected to succeed; the exception comes from
// get_devices().
TEST(SimCamCalibration, BrokenRequiredCameraFailsTheDeviceList)
{
    halvex::test::scoped_recording_sink sink;
    const auto calibration = make_calibration(
        document_with(simcam_element("Good", "optional", false) + simcam_element("Broken", "required", true)));
    EXPECT_THROW((void)calibration->get_devices(), halvex::common::plugin_exception);
    EXPECT_EQ(count_records(sink, level::error, "Could not load device Broken."), 1u);
}

// The broken element stands in the middle, so the test also shows that the list closes the gap:
// three elements give two entries, First at 0 and Last at 1.
TEST(SimCamCalibration, BrokenOptionalCameraIsLeftOut)
{
    halvex::test::scoped_recording_sink sink;
    const auto calibration = make_calibration(document_with(simcam_element("First", "required", false) +
                                                            simcam_element("Broken", "optional", true) +
                                                            simcam_element("Last", "optional", false)));
    const auto devices = calibration->get_devices();
    ASSERT_EQ(devices.size(), 2u);
    for (const auto& entry : devices) {
        // Fatal, because the names below are read through these pointers.
        ASSERT_NE(entry.device, nullptr);  // no list ever holds an empty device
    }
    EXPECT_EQ(devices[0].device->get_DisplayName(), "First");
    EXPECT_EQ(devices[1].device->get_DisplayName(), "Last");
    // A warning here, where the same defect in a required camera is logged as an error.
    EXPECT_EQ(count_records(sink, level::warning, "Could not load optional device Broken."), 1u);
}
}  // namespace
