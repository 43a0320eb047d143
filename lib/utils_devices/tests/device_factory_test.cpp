// Creating devices by their plug-in name, and what every way of failing leaves in the log.
#include <halvex/mods/device_factory.hpp>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/mods/host_factory.hpp>

#include "simcam/simcam_support.hpp"

namespace {
using namespace simcam_test;
using halvex::common::level;
using halvex::mods::device_factory;

// The order tests look this up with std::find, which needs the whole text to be equal, display
// name included.
const std::string announcement = "announce MODS_DEVICE_SIMCAM (Simulated Device)";

// Linux keeps one directory per live thread of the process under /proc/self/task, and
// directory_iterator skips the dot entries, so a process with nothing but its main thread gives 1.
// Without that path the iterator throws.
std::size_t thread_count()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

TEST(DeviceFactory, RegistersTheSimulatedCameraOnce)
{
    // In place before the first getInstance() of this test, so that the announcement can be
    // recorded; the two calls together must give exactly one.
    halvex::test::scoped_recording_sink sink;
    const auto& first = device_factory::getInstance();
    const auto& second = device_factory::getInstance();
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(count_records(sink, level::debug, announcement), 1u);
    // Creators are looked up by the name that a node's plugin attribute uses, not by the MODS_
    // name in the announcement.
    EXPECT_NE(halvex::mods::HostFactory<IDevice>::find("SimCam"), nullptr);
    // The list must show the same order that the next two tests demand of the announcements.
    EXPECT_EQ(static_cast<std::string>(first),
              "Device Mods loaded: 'MODS_DEVICE_BAUMER MODS_DEVICE_VIMBA MODS_DEVICE_SIMCAM'");
}

TEST(DeviceFactory, RegistersTheBaumerCameraOnceBeforeTheSimulatedOne)
{
    halvex::test::scoped_recording_sink sink;
    (void)device_factory::getInstance();
    (void)device_factory::getInstance();
    const std::string baumer = "announce MODS_DEVICE_BAUMER (Baumer2)";
    EXPECT_EQ(count_records(sink, level::debug, baumer), 1u);
    EXPECT_NE(halvex::mods::HostFactory<IDevice>::find("Baumer2"), nullptr);
    // One copy for both searches, because iterators can be compared only within the same
    // container.
    const auto texts = sink.texts();
    // A missing Baumer line would give end(), which is less than no other position, so the check
    // fails in that case too.
    EXPECT_LT(std::find(texts.begin(), texts.end(), baumer), std::find(texts.begin(), texts.end(), announcement));
}

TEST(DeviceFactory, RegistersTheAlliedVisionCameraAfterTheBaumerOne)
{
    halvex::test::scoped_recording_sink sink;
    (void)device_factory::getInstance();
    const std::string vimba = "announce MODS_DEVICE_VIMBA (VIMBA)";
    EXPECT_EQ(count_records(sink, level::debug, vimba), 1u);
    // The lookup name differs in letter case from the "VIMBA" of the announcement, and case
    // matters: the "simcam" row further down is not found.
    EXPECT_NE(halvex::mods::HostFactory<IDevice>::find("Vimba"), nullptr);
    const auto texts = sink.texts();
    const auto at = std::find(texts.begin(), texts.end(), vimba);
    EXPECT_LT(std::find(texts.begin(), texts.end(), "announce MODS_DEVICE_BAUMER (Baumer2)"), at);
    // Together with the line above this puts Vimba between the other two. Were its line missing,
    // `at` would be end() and this check would fail.
    EXPECT_LT(at, std::find(texts.begin(), texts.end(), announcement));
}

// Without the vendor runtime an Allied Vision camera is no device either, and leaves no thread.
TEST(DeviceFactory, AnAlliedVisionCameraWithoutItsRuntimeGivesNoDeviceAndLeavesNoThread)
{
    // Fetched before the threads are counted, so a thread started by building the factory could
    // not pass for one left by the camera.
    const auto& factory = device_factory::getInstance();
    std::thread([] {}).join();  // a sanitizer's helper thread, started before the count
    const auto threads_before = thread_count();
    device_node node("<device plugin=\"Vimba\" id=\"cam0\" displayName=\"Cam\"><property id=\"model\" "
                     "value=\"Alvium 1800 U-240c\"/><node flipX=\"false\" flipY=\"false\" color=\"false\" "
                     "gain=\"1\"><property id=\"sensor_type\" value=\"S\"/><channel id=\"raw\"/></node></device>");
    halvex::test::scoped_recording_sink sink;
    EXPECT_EQ(factory.getDevice(node.device), nullptr);
    EXPECT_GE(count_records(sink, level::error, "Failed to load node"), 1u);
    // Counted as soon as getDevice() has returned: a helper thread still running at that moment
    // would make the number higher by one.
    EXPECT_EQ(thread_count(), threads_before);
}

// Without the vendor runtime a Baumer camera is no device at once: no search goes on, no thread is left.
TEST(DeviceFactory, ABaumerCameraWithoutItsRuntimeGivesNoDeviceAndLeavesNoThread)
{
    const auto& factory = device_factory::getInstance();
    std::thread([] {}).join();  // a sanitizer's helper thread, started before the count
    const auto threads_before = thread_count();
    device_node node("<device plugin=\"Baumer2\" id=\"cam0\" displayName=\"Cam\"><property id=\"model\" "
                     "value=\"VCXG-13M\"/><property id=\"deviceTimeFreq\" value=\"1000000000\"/><node><channel "
                     "id=\"raw\"/></node></device>");
    halvex::test::scoped_recording_sink sink;
    EXPECT_EQ(factory.getDevice(node.device), nullptr);
    EXPECT_GE(count_records(sink, level::error, "Failed to load node"), 1u);
    EXPECT_EQ(thread_count(), threads_before);
}

TEST(DeviceFactory, MakesASimulatedCameraNamedByItsNode)
{
    device_node node(small_simcam_xml());
    const auto device = device_factory::getInstance().getDevice(node.device);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->get_DisplayName(), "Sim");
    // getDevice() hands out the general device type; the cast gives null unless the object behind
    // it is a camera.
    EXPECT_NE(std::dynamic_pointer_cast<ICam>(device), nullptr);
}

// One row of the failure table. `name` becomes the end of the test's name, so it has to be unique
// and made of letters, digits and underscores.
struct Failure {
    const char* name;
    // Pasted as it is into the device element, so it carries its own quotes; an empty string
    // leaves the attribute out.
    std::string plugin_attribute;
    // Compared as a whole vector: number, order and exact text of the error records all count.
    std::vector<std::string> error_lines;
    std::string reason;  // what the caller learns
};
class DeviceFactoryFailure : public ::testing::TestWithParam<Failure> {};

// Sends the same node down two ways: getDevice(), which logs the failure, and getMod(), which
// hands the reason to its caller. Both must return null.
TEST_P(DeviceFactoryFailure, GivesNoDeviceAndLogsWhy)
{
    // Registered in the test body, so the "Throws" row also works when it is run alone. The lambda
    // needs its written return type: with only a throw in it, the type would be deduced as void.
    halvex::mods::HostFactory<IDevice>::register_creator(
        "Throws", [](const pugi::xml_node&) -> std::shared_ptr<IDevice> { throw std::runtime_error("no camera"); });
    const auto& factory = device_factory::getInstance();
    device_node node("<device " + GetParam().plugin_attribute + " displayName=\"Cam\"/>");
    halvex::test::scoped_recording_sink sink;
    EXPECT_EQ(factory.getDevice(node.device), nullptr);
    // Gathered before getMod() runs, so that nothing the second lookup logs gets into the
    // comparison.
    std::vector<std::string> errors;
    for (const auto& entry : sink.records()) {
        if (entry.level == level::error) {
            errors.push_back(entry.text);
        }
    }
    EXPECT_EQ(errors, GetParam().error_lines);
    std::string why;
    EXPECT_EQ(halvex::mods::factory::getMod<IDevice>(node.device, why), nullptr);
    EXPECT_EQ(why, GetParam().reason);
}
// Begins with a space, so a node without a plug-in name gives two spaces in a row: "plug-in " and
// then " not found". Defined above the table because the rows are built from it.
const std::string not_found_tail = " not found (shared lib missing or currpted?)";
INSTANTIATE_TEST_SUITE_P(
    Nodes, DeviceFactoryFailure,
    ::testing::Values(Failure{"other_letter_case",
                              "plugin=\"simcam\"",
                              {"plug-in simcam" + not_found_tail, "Failed to load node", "plug-in/mod exception"},
                              "plug-in simcam" + not_found_tail},
                      Failure{"no_plugin",
                              "",
                              {"plug-in " + not_found_tail, "Failed to load node", "plug-in/mod exception"},
                              "plug-in " + not_found_tail},
                      Failure{"creator_throws",
                              "plugin=\"Throws\"",
                              {"std::exception details: no camera", "Failed to load node", "Caught std::exception."},
                              "no camera"},
                      // The camera logs why and hands the reason to the factory, which hands on the empty pointer.
                      Failure{"unusable_simcam_node",
                              "plugin=\"SimCam\"",
                              {"WN0498H7XO", "xml error exception"},
                              "xml error exception"}),
    [](const auto& row) { return std::string(row.param.name); });

// Unlike the rows above, where the caller gets a null pointer, an empty node makes getDevice()
// throw.
TEST(DeviceFactory, EmptyNodeIsAParseError)
{
    try {
        (void)device_factory::getInstance().getDevice(pugi::xml_node());
        FAIL() << "an empty node was taken";
    } catch (const halvex::common::exception_parse_error& error) {
        // The message id is the untranslated text, so the check does not depend on the language in
        // use.
        EXPECT_EQ(halvex::get_msgid(error.message()), "Node was empty");
    }
}
}  // namespace
