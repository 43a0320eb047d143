// Reading, writing and running one camera feature: results, exact log lines and exception texts.
#include "vimba/feature_ptr.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <VmbCPP/VmbCPP.h>
#include <gtest/gtest.h>
#include <vmbcpp_sim.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

#include "vimba_test_support.hpp"

namespace vimba_feature_test {
namespace {
using namespace vimba_test;
using halvex::mods::vimba::feature_ptr;

// One row of the table: a feature, the action on it, and the exact outcome. The last two members
// have defaults, so rows that need no preparation and an open camera can leave them out.
struct Case {
    const char* name;
    const char* feature;
    // Passed on to the feature: a quiet one logs nothing in these rows, and where it throws, the
    // text differs from that of the loud one.
    bool quiet;
    std::function<void(feature_ptr&)> act;  ///< checks the result; may throw
    // The exact lines in order, starting with those logged while the feature is looked up.
    std::vector<std::string> logged;
    std::string thrown;  ///< empty: nothing thrown
    // Runs after the camera is opened and before the feature is looked up; the failure rows inject
    // their faults here.
    std::function<void()> arrange = [] {};
    // Leaves the camera unopened, so that the lookup itself fails.
    bool closed = false;
};

class VimbaFeature : public VimbaTest, public ::testing::WithParamInterface<Case> {
protected:
    void SetUp() override
    {
        VimbaTest::SetUp();
        auto spec = vmbcpp_sim::camera_spec{};
        spec.id = "DEV_1";
        // Takes Gain away from the simulated camera, which gives the missing-feature rows a name
        // that can't be found.
        spec.without = {"Gain"};
        vmbcpp_sim::build_world({{spec}});
        // The API has to be started before a camera can be fetched by its id.
        ASSERT_EQ(VmbCPP::VmbSystem::GetInstance().Startup(), VmbCPP::VmbErrorSuccess);
        ASSERT_EQ(VmbCPP::VmbSystem::GetInstance().GetCameraByID("DEV_1", camera_), VmbCPP::VmbErrorSuccess);
    }
    void TearDown() override
    {
        // The API is shut down first, while the simulated world it works on still exists.
        VmbCPP::VmbSystem::GetInstance().Shutdown();
        vmbcpp_sim::reset_world();
    }
    VmbCPP::CameraPtr camera_;
};

// Runs one row: opens the camera unless the row forbids it, arranges the fault, performs the
// action, then compares the exception text and the new log lines with the row.
TEST_P(VimbaFeature, LogsAndReports)
{
    const auto& row = GetParam();
    if (!row.closed) {
        ASSERT_EQ(camera_->Open(VmbCPP::VmbAccessModeFull), VmbCPP::VmbErrorSuccess);
    }
    row.arrange();
    const auto before = log_.texts().size();  // settings loading logs too
    std::string thrown;
    try {
        // Built inside the try block and after `before` is taken, so that lines logged by the
        // lookup belong to the result.
        feature_ptr feature(camera_, "Cam", row.feature, row.quiet);
        row.act(feature);
    } catch (const halvex::common::exception_hardware_malfunction& e) {
        // Keeps the message id, the text the rows are written in. Another exception type isn't
        // caught here and fails the test.
        thrown = halvex::get_msgid(e.message());
    }
    // Works both ways: an unexpected exception differs from the empty text, and an expected one
    // that doesn't come leaves `thrown` empty.
    EXPECT_EQ(thrown, row.thrown);
    const auto texts = log_.texts();
    // Compares whole vectors, so an additional, absent or reordered line fails the row as well.
    EXPECT_EQ(std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(before), texts.end()), row.logged);
}

// The boolean handed to set_value(), get_value() and execute() asks for an exception on failure;
// with false, the failure shows in the result alone. A loud write logs its attempt first, so a
// failed one leaves two lines.
const Case cases[] = {
    {"missing_feature_never_throws",
     "Gain",
     false,
     [](feature_ptr& f) {
         // A missing feature is reported by results and log lines even though exceptions are asked
         // for. The first of the four expected lines comes from the lookup, the others from the
         // three calls.
         EXPECT_FALSE(f.exists());
         EXPECT_FALSE(f.set_value(1.0, true));
         EXPECT_FALSE(f.get_value<bool>(true));
         EXPECT_FALSE(f.execute(true));
     },
     {"Cam could not find feature: Gain", "Cam could not set non existent feature Gain",
      "Cam could not get non existent feature Gain", "Cam could not execute non existent feature Gain"},
     ""},
    {"missing_feature_quiet",
     "Gain",
     true,
     [](feature_ptr& f) {
         // The same lookup and calls as a quiet feature leave no line at all.
         EXPECT_FALSE(f.set_value(std::string("x"), true));
         EXPECT_FALSE(f.get_value<double>(true));
     },
     {},
     ""},
    {"closed_camera",
     "ExposureTime",
     false,
     [](feature_ptr& f) { EXPECT_FALSE(f.exists()); },
     {"Cam could open feature: ExposureTime reason: device not opened"},
     "",
     [] {},
     true},
    {"read_only_write_returns_false",
     "DeviceTemperature",
     false,
     [](feature_ptr& f) { EXPECT_FALSE(f.set_value(1.0, false)); },
     {"Cam set DeviceTemperature to 1.000000", "Cam could not set non-writeable DeviceTemperature"},
     ""},
    {"read_only_write_throws",
     "DeviceTemperature",
     false,
     [](feature_ptr& f) { f.set_value(true, true); },
     {"Cam set DeviceTemperature to 1", "Cam could not set non-writeable DeviceTemperature"},
     "Cam has encountered an error."},
    {"read_only_write_throws_quietly",
     "DeviceTemperature",
     true,
     [](feature_ptr& f) { f.set_value(1.0, true); },
     {},
     "Could not set feature DeviceTemperature"},
    {"int_written_as_64_bits",
     "DeviceLinkThroughputLimit",
     false,
     [](feature_ptr& f) {
         // The negative value has to keep its sign when widened to 64 bits; going through an
         // unsigned 32-bit value would give 4294967295 instead.
         EXPECT_TRUE(f.set_value(-1, true));
         EXPECT_EQ(vmbcpp_sim::feature_value("DEV_1", "DeviceLinkThroughputLimit"), "-1");
     },
     {"Cam set DeviceLinkThroughputLimit to -1"},
     ""},
    {"double_printed_with_six_decimals",
     "ExposureTime",
     false,
     [](feature_ptr& f) {
         // The log shows 2.5 as 2.500000, while the value read back is exactly 2.5. The successful
         // read adds no log line.
         EXPECT_TRUE(f.set_value(2.5, false));
         EXPECT_EQ(f.get_value<double>(true), 2.5);
     },
     {"Cam set ExposureTime to 2.500000"},
     ""},
    {"text_write_and_entries",
     "PixelFormat",
     false,
     [](feature_ptr& f) {
         // In C++ a string literal converts to bool more readily than to std::string. Reading the
         // name back, and finding it in the log instead of a 1, shows that it was written as text.
         EXPECT_TRUE(f.set_value("BayerRG8", true));
         EXPECT_EQ(f.get_value<std::string>(true), "BayerRG8");
         EXPECT_FALSE(f.get_values().empty());
     },
     {"Cam set PixelFormat to BayerRG8"},
     ""},
    {"failed_write",
     "ReverseX",
     false,
     [](feature_ptr& f) { EXPECT_FALSE(f.set_value(true, false)); },
     {"Cam set ReverseX to 1", "Cam could not set ReverseX"},
     "",
     [] { vmbcpp_sim::inject_fault("DEV_1/ReverseX", "SetValue", -1); }},
    {"failed_read_quiet",
     "ExposureTime",
     true,
     [](feature_ptr& f) { f.get_value<double>(true); },
     {},
     "Could not get feature ExposureTime",
     [] { vmbcpp_sim::inject_fault("DEV_1/ExposureTime", "GetValue", -1); }},
    {"failed_read",
     "ExposureTime",
     false,
     [](feature_ptr& f) { EXPECT_FALSE(f.get_value<double>(false)); },
     {"Cam could not get ExposureTime"},
     "",
     [] { vmbcpp_sim::inject_fault("DEV_1/ExposureTime", "GetValue", -1); }},
    {"failed_command",
     "TriggerSoftware",
     false,
     [](feature_ptr& f) { f.execute(true); },
     {"Cam could not execute feature: TriggerSoftware"},
     "Cam could not run: TriggerSoftware",
     [] { vmbcpp_sim::inject_fault("DEV_1/TriggerSoftware", "RunCommand", -1); }},
    {"failed_command_quiet",
     "TriggerSoftware",
     true,
     [](feature_ptr& f) { f.execute(true); },
     {},
     "Cam has encountered an error.",
     [] { vmbcpp_sim::inject_fault("DEV_1/TriggerSoftware", "RunCommand", -1); }},
    {"failed_command_without_throw",
     "TriggerSoftware",
     false,
     [](feature_ptr& f) { EXPECT_FALSE(f.execute(false)); },
     {"Cam could not execute feature: TriggerSoftware"},
     "",
     [] { vmbcpp_sim::inject_fault("DEV_1/TriggerSoftware", "RunCommand", -1); }},
};
// The row names become test names, so they must be unique and contain only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Rows, VimbaFeature, ::testing::ValuesIn(cases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vimba_feature_test
