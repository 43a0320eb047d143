// The section loaders: capabilities, scripts and devices as the document lists them.
#include <halvex/factory/calibration.hpp>

#include <functional>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/factory/calibration_sections.hpp>

#include "factory_test_support.hpp"

namespace calibration_sections_test {
namespace {
using halvex::factory::Calibration;
using halvex::factory::capabilities_t;
using halvex::factory::command_wrapper;
namespace caps = halvex::data::OperatingModeCapabilities;
namespace modes = halvex::data::OperatingMode;

std::shared_ptr<Calibration> make_calibration(const std::string& body)
{
    // The body is placed in the document as given, so a row controls exactly which elements a
    // loader meets. Nothing is checked here: a bad body shows only when its section is requested.
    return std::make_shared<Calibration>(halvex::test::calibration_document(body), "", "init_sections.xml", "", true,
                                         std::nullopt, std::nullopt);
}

// The text "map::at" is what libstdc++ puts in the out_of_range of a failed std::map::at.
// Comparing it tells a failed name lookup from an out_of_range thrown elsewhere. Any other
// exception type passes through and fails the calling test.
void expect_map_at(const std::function<void()>& request)
{
    try {
        request();
        // FAIL returns from the function, which is why this helper has to return void.
        FAIL() << "accepted";
    } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "map::at");
    }
}

// Capabilities: nullopt expected means the loader fails with map::at.
struct CapabilityRow {
    const char* name;
    // The text goes between the operation tags. There is no start element in these rows, so the
    // capabilities load without one.
    const char* modes;
    std::optional<capabilities_t> expected;
};
// GoogleTest finds this overload through the row's namespace and prints the name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const CapabilityRow& row, std::ostream* out)
{
    *out << row.name;
}

class CapabilityTexts : public ::testing::TestWithParam<CapabilityRow> {};

TEST_P(CapabilityTexts, Load)
{
    const auto calibration = make_calibration(std::string("<operation>") + GetParam().modes + "</operation>");
    if (GetParam().expected) {
        EXPECT_EQ(calibration->get_capabilities(), *GetParam().expected);
    } else {
        // The calibration was already constructed above without an error, so the bad name is met
        // only by the request itself.
        expect_map_at([&] { (void)calibration->get_capabilities(); });
    }
}

// Both spellings in claib_alias give the same code, so the mode ends with one entry, and
// code_twice likewise keeps one. Names are matched without trimming: a blank on either side fails
// like an unknown name. An empty element is skipped and the next one still counts. The last
// argument turns the row name into the test name, so row names must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, CapabilityTexts,
    ::testing::Values(
        CapabilityRow{"claib_alias",
                      R"(<mode name="Software"><capability>PROCESSING_SET_DISTANCECLAIB</capability>)"
                      R"(<capability>PROCESSING_SET_DISTANCECALIB</capability></mode>)",
                      capabilities_t{{"Software", {caps::PROCESSING_SET_DISTANCECALIB}}}},
        CapabilityRow{"blank_before_name",
                      R"(<mode name="Software"><capability> ACQUISITION_CAPTURE</capability></mode>)", std::nullopt},
        CapabilityRow{"blank_after_name",
                      R"(<mode name="Software"><capability>ACQUISITION_CAPTURE </capability></mode>)", std::nullopt},
        CapabilityRow{"empty_element",
                      R"(<mode name="Software"><capability/><capability>ACQUISITION_CAPTURE</capability></mode>)",
                      capabilities_t{{"Software", {caps::ACQUISITION_CAPTURE}}}},
        CapabilityRow{"code_twice",
                      R"(<mode name="Internal"><capability>PROCESSING_CUBE_RAW</capability>)"
                      R"(<capability>PROCESSING_CUBE_RAW</capability></mode>)",
                      capabilities_t{{"Internal", {caps::PROCESSING_CUBE_RAW}}}},
        CapabilityRow{"unknown_name", R"(<mode name="Software"><capability>PROCESSING_EVERYTHING</capability></mode>)",
                      std::nullopt},
        CapabilityRow{"no_modes", "", capabilities_t{}}),
    [](const auto& row) { return std::string(row.param.name); });

// Mode names: what the capability section keeps, and whether the scripts load.
struct ModeNameRow {
    const char* name;
    const char* modes;
    // The keys are the mode names as written, so an absent name is kept under "" and "software"
    // stays in lower case.
    capabilities_t capabilities;
    // False means that get_scripts fails with map::at, although the capabilities of the same
    // document load.
    bool scripts_load;
};
void PrintTo(const ModeNameRow& row, std::ostream* out)
{
    *out << row.name;
}

class ModeNames : public ::testing::TestWithParam<ModeNameRow> {};

TEST_P(ModeNames, Load)
{
    // The start element is the same valid one in all rows, so a difference in the result comes
    // from the mode elements alone.
    const auto calibration = make_calibration(std::string(R"(<operation><start mode="Software"/>)") + GetParam().modes +
                                              "</operation>");
    EXPECT_EQ(calibration->get_capabilities(), GetParam().capabilities);
    if (GetParam().scripts_load) {
        EXPECT_NO_THROW((void)calibration->get_scripts());
    } else {
        expect_map_at([&] { (void)calibration->get_scripts(); });
    }
}

// The capability section takes any mode name as text, while the scripts need a known one: "" and
// "software" fail there. In two_internal the second element replaces the first instead of joining
// it, so only ACQUISITION_SNAPSHOT remains. That row has no Software mode and its scripts still
// load, so the start mode needs no mode element of its own.
INSTANTIATE_TEST_SUITE_P(
    Table, ModeNames,
    ::testing::Values(ModeNameRow{"no_name", R"(<mode><capability>ACQUISITION_CAPTURE</capability></mode>)",
                                  capabilities_t{{"", {caps::ACQUISITION_CAPTURE}}}, false},
                      ModeNameRow{"lower_case_software", R"(<mode name="software"/>)", capabilities_t{{"software", {}}},
                                  false},
                      ModeNameRow{"two_internal",
                                  R"(<mode name="Internal"><capability>ACQUISITION_CAPTURE</capability></mode>)"
                                  R"(<mode name="Internal"><capability>ACQUISITION_SNAPSHOT</capability></mode>)",
                                  capabilities_t{{"Internal", {caps::ACQUISITION_SNAPSHOT}}}, true}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Scripts, SecondModeOfTheSameNameReplacesTheFirstsScript)
{
    // The calibration is a temporary that is gone after this statement; the result is held by
    // value, so the checks below can still read it.
    const auto scripts = make_calibration(R"(<operation><start mode="Internal"/>)"
                                          R"(<mode name="Internal"><script><a/></script></mode>)"
                                          R"(<mode name="Internal"><script><b/></script></mode></operation>)")
                             ->get_scripts();
    EXPECT_EQ(scripts.start_mode, modes::Internal);
    // The element name becomes the command and its attributes the arguments. The script is b
    // alone, not a followed by b.
    EXPECT_EQ(scripts.mode_scripts.at(modes::Internal), (std::vector<command_wrapper>{{"b", {}}}));
}

// Scripts: nullopt expected means get_scripts fails with map::at.
struct ScriptRow {
    const char* name;
    const char* operation;
    // This field alone decides whether the row expects a failure; software_script is read only
    // when it holds a value.
    std::optional<std::vector<command_wrapper>> start_script;
    std::optional<std::vector<command_wrapper>> software_script;
};
void PrintTo(const ScriptRow& row, std::ostream* out)
{
    *out << row.name;
}

class ScriptCommands : public ::testing::TestWithParam<ScriptRow> {};

TEST_P(ScriptCommands, Load)
{
    const auto calibration = make_calibration(std::string("<operation>") + GetParam().operation + "</operation>");
    if (!GetParam().start_script) {
        expect_map_at([&] { (void)calibration->get_scripts(); });
        return;
    }
    const auto scripts = calibration->get_scripts();
    EXPECT_EQ(scripts.start_script, *GetParam().start_script);
    // The use of at() also requires an entry for Software. A mode without a script must therefore
    // give an empty list, not a missing key.
    EXPECT_EQ(scripts.mode_scripts.at(modes::Software), *GetParam().software_script);
}

// In the first row the set element has three attributes: the plain xmlns is dropped, while xmlns:v
// and key stay as arguments. With v="1" v="2" the later value, 2, is kept. A missing start element
// and a start element without a mode both fail, even though the rest of the document could be
// read. A missing script element is no error and gives an empty list.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptCommands,
    ::testing::Values(
        ScriptRow{"xmlns_dropped_prefixed_declaration_kept",
                  R"(<start mode="Software"><script><set xmlns="urn:a" xmlns:v="urn:v" key="gain"/></script></start>)"
                  R"(<mode name="Software"/>)",
                  std::vector<command_wrapper>{{"set", {{"key", "gain"}, {"xmlns:v", "urn:v"}}}},
                  std::vector<command_wrapper>{}},
        ScriptRow{"last_of_two_equal_attributes_wins",
                  R"(<start mode="Software"/><mode name="Software"><script><set v="1" v="2"/><go/></script></mode>)",
                  std::vector<command_wrapper>{}, std::vector<command_wrapper>{{"set", {{"v", "2"}}}, {"go", {}}}},
        ScriptRow{"no_start_element", R"(<mode name="Software"><script><go/></script></mode>)", std::nullopt,
                  std::nullopt},
        ScriptRow{"start_without_mode", R"(<start><script><go/></script></start><mode name="Software"/>)", std::nullopt,
                  std::nullopt},
        ScriptRow{"mode_without_script", R"(<start mode="Software"/><mode name="Software"/>)",
                  std::vector<command_wrapper>{}, std::vector<command_wrapper>{}}),
    [](const auto& row) { return std::string(row.param.name); });

// Device attributes: the flags a device element gives.
struct DeviceFlagRow {
    const char* name;
    // This text is pasted into the device element after the plug-in name, so an empty string shows
    // the defaults.
    const char* attributes;
    bool required;
    bool primary;
    bool clock_sync;
    bool sw_resync;
};
void PrintTo(const DeviceFlagRow& row, std::ostream* out)
{
    *out << row.name;
}

class DeviceAttributes : public ::testing::TestWithParam<DeviceFlagRow> {};

TEST_P(DeviceAttributes, Flags)
{
    // The creator has to be registered before get_devices, because that call is what creates the
    // devices.
    halvex::mods::HostFactory<halvex::mods::IDevice>::register_creator("StandIn", &halvex::test::make_stand_in_device);
    const auto devices = make_calibration(std::string(R"(<device plugin="StandIn" )") + GetParam().attributes + "/>")
                             ->get_devices();
    // ASSERT stops the test here, since reading devices[0] of an empty list would be undefined.
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].required, GetParam().required);
    EXPECT_EQ(devices[0].primary, GetParam().primary);
    EXPECT_EQ(devices[0].clock_sync, GetParam().clock_sync);
    EXPECT_EQ(devices[0].sw_resync, GetParam().sw_resync);
}

// Only sw_resync is on by default. The link value is compared with its case, so "Required" leaves
// the device optional. The flags don't share one set of words: "on" switches clock_sync but not
// primary. A number other than 0, such as 2, counts as on. The value "often" can't be read and
// falls back to the default of its flag, which is false for clock_sync and true for sw_resync.
INSTANTIATE_TEST_SUITE_P(
    Table, DeviceAttributes,
    ::testing::Values(DeviceFlagRow{"defaults", "", false, false, false, true},
                      DeviceFlagRow{"link_required", R"(link="required")", true, false, false, true},
                      DeviceFlagRow{"link_other_case", R"(link="Required")", false, false, false, true},
                      DeviceFlagRow{"primary_yes", R"(primary="yes")", false, true, false, true},
                      DeviceFlagRow{"primary_on", R"(primary="on")", false, false, false, true},
                      DeviceFlagRow{"clock_sync_on", R"(clock_sync="on")", false, false, true, true},
                      DeviceFlagRow{"clock_sync_2", R"(clock_sync="2")", false, false, true, true},
                      DeviceFlagRow{"clock_sync_garbage", R"(clock_sync="often")", false, false, false, true},
                      DeviceFlagRow{"sw_resync_garbage", R"(sw_resync="often")", false, false, false, true},
                      DeviceFlagRow{"sw_resync_0", R"(sw_resync="0")", false, false, false, false}),
    [](const auto& row) { return std::string(row.param.name); });

// The names keep the order of the list, so comparing them also checks the order of the devices.
std::vector<std::string> names_of(const std::vector<halvex::factory::device_ptr>& devices)
{
    std::vector<std::string> names;
    for (const auto& device : devices) {
        names.push_back(halvex::test::device_name(device.device));
    }
    return names;
}

TEST(Devices, FailingOptionalDeviceIsLeftOutWithOneWarning)
{
    halvex::mods::HostFactory<halvex::mods::IDevice>::register_creator("StandIn", &halvex::test::make_stand_in_device);
    // The broken device stands in the middle, so the test shows that loading goes on after it and
    // that the order of the others holds.
    const auto calibration = make_calibration(R"(<device plugin="StandIn" displayName="first"/>)"
                                              R"(<device plugin="Missing" displayName="broken"/>)"
                                              R"(<device plugin="StandIn" displayName="last"/>)");
    halvex::test::scoped_recording_sink sink;
    EXPECT_EQ(names_of(calibration->get_devices()), (std::vector<std::string>{"first", "last"}));
    // The warning names the device by its displayName, not by its plug-in.
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::warning),
              std::vector<std::string>{"Could not load optional device broken."});
}

TEST(Devices, FailingRequiredDeviceFailsTheCallAndTheNextCallTriesAllAgain)
{
    int first_created = 0;
    bool broken = true;
    // This creator belongs to the device listed first, so it has already run when the required
    // device after it fails.
    halvex::mods::HostFactory<halvex::mods::IDevice>::register_creator("Counted", [&](const pugi::xml_node& node) {
        ++first_created;
        return halvex::test::make_stand_in_device(node);
    });
    halvex::mods::HostFactory<halvex::mods::IDevice>::register_creator("Flaky", [&](const pugi::xml_node& node) {
        // The creator fails by returning null instead of throwing, and this counts as a failed
        // device too. It reads broken by reference, so clearing the flag later repairs it without
        // a new registration.
        return broken ? nullptr : halvex::test::make_stand_in_device(node);
    });
    const auto calibration = make_calibration(R"(<device plugin="Counted" displayName="first"/>)"
                                              R"(<device plugin="Flaky" displayName="needed" link="required"/>)");
    {
        halvex::test::scoped_recording_sink sink;
        // One failing required device costs the caller the whole list, including the device that
        // was created before it.
        EXPECT_THROW((void)calibration->get_devices(), halvex::common::plugin_exception);
        EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::error),
                  std::vector<std::string>{"Could not load device needed."});
    }
    broken = false;
    EXPECT_EQ(names_of(calibration->get_devices()), (std::vector<std::string>{"first", "needed"}));
    // One creation in the failed call and one in the good call give 2; a value of 1 would mean
    // that the first device had been kept.
    EXPECT_EQ(first_created, 2);
}
}  // namespace
}  // namespace calibration_sections_test
