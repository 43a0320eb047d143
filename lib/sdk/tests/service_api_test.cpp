// The service command. Every test is its own process: the options, the attempt limits and the settings are
// process-wide.

#include <vurex.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <halvex/acquisition/acquisition_context.hpp>
#include <halvex/acquisition/acquisition_context_unlocker.hpp>
#include <halvex/acquisition/session_acquisition_context.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/factory/calibration_cache.hpp>
#include <halvex/processing/processing_context.hpp>
#include <halvex/test/build_paths.hpp>

#include "processing_fixtures.hpp"
#include "registries.hpp"

#include "service_fixture.hpp"

namespace vurex_test {
namespace {

// ---- One table of commands -------------------------------------------------------------------------------------

struct CommandRow {
    const char* name;
    // Called inside the test body, so a code is worked out from the fixed clock when the command
    // is sent, not when the table is built.
    std::function<std::string()> command;
    bool grant_access_first;  // an accepted "af" code before the command
    int status;
    bool access_after;  // the hidden image item is listed afterwards
};

// googletest finds this overload by argument-dependent lookup. Without it a failing row would be
// printed as raw bytes, because the struct holds a std::function.
void PrintTo(const CommandRow& row, std::ostream* out)
{
    *out << row.name;
}

class Command : public ServiceTest, public ::testing::WithParamInterface<CommandRow> {};

// Each row starts the library afresh, grants access first if asked, and sends one command. Three
// things are then checked: the status, the last-error slot, and whether the hidden item is listed.
// The last check comes at the end because it loads a measurement itself.
TEST_P(Command, AnswersAndLeavesTheAccessSwitch)
{
    const auto& row = GetParam();
    start();
    if (row.grant_access_first) {
        ASSERT_EQ(run("af:=" + std::to_string(code_at(0))), VUREX_STATUS_OK);
    }
    // Set after the optional grant and right before the command, so that a success can be shown to
    // leave the slot untouched.
    mark_last_error();
    EXPECT_EQ(run(row.command()), row.status);
    EXPECT_EQ(last_error(), row.status == VUREX_STATUS_OK ? marker_text : "Invalid argument");
    EXPECT_EQ(hidden_item_visible(), row.access_after);
}

// std::to_string drops leading zeros, so a code written 001234 goes out as 1234. That works
// because the command reads the code as a number.
std::string af(std::int64_t offset_s)
{
    return "af:=" + std::to_string(ServiceTest::code_at(offset_s));
}

// With 30-second steps, -300 s is 10 steps back and still inside the window of 10, while -360 s is
// 12 steps back and refused. That refusal runs after a grant, so it also shows that a refused code
// takes access away again. Text after the digits does not matter in itself: "12x" fails because 12
// is no valid code, whereas a valid code followed by "x" is accepted.
INSTANTIATE_TEST_SUITE_P(
    Service, Command,
    ::testing::Values(
        CommandRow{"WithoutSeparator", [] { return std::string("pc"); }, false, VUREX_STATUS_ERROR, false},
        CommandRow{"UnknownKey", [] { return std::string("xy:=1"); }, false, VUREX_STATUS_ERROR, false},
        CommandRow{"KeysAreCaseSensitive", [] { return std::string("PC:=1"); }, false, VUREX_STATUS_ERROR, false},
        CommandRow{"EmptyCode", [] { return std::string("af:="); }, false, VUREX_STATUS_ERROR, false},
        CommandRow{"DigitsThenGarbage", [] { return std::string("af:=12x"); }, false, VUREX_STATUS_ERROR, false},
        CommandRow{"CurrentStep", [] { return af(0); }, false, VUREX_STATUS_OK, true},
        CommandRow{"FiveMinutesEarlier", [] { return af(-300); }, false, VUREX_STATUS_OK, true},
        CommandRow{"SixMinutesEarlierWithdrawsAccess", [] { return af(-360); }, true, VUREX_STATUS_ERROR, false},
        CommandRow{"BlanksAndSignBeforeTheCode",
                   [] { return "af:= +" + std::to_string(ServiceTest::code_at(0)) + "x"; }, false, VUREX_STATUS_OK,
                   true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ServiceTest, CodesThatNoStepOfTheWindowMatches)
{
    // The rows "af:=" and "af:=12x" read 0 and 12: neither may happen to be a valid code at the fixed "now".
    const halvex::common::oath af_window(test_seed, 10, [] { return now_s; });
    EXPECT_FALSE(af_window.check(0));
    EXPECT_FALSE(af_window.check(12));
}

// ---- The "af" seed ---------------------------------------------------------------------------------------------

struct SeedRow {
    const char* name;
    // Empty together with folder = false means that no file is written, so the key names a path
    // that does not exist.
    std::string seed;
    // Puts a folder where the seed file should be: the path exists but cannot be read as a file.
    // start() then ignores the seed text.
    bool folder;
};

class BadSeed : public ServiceTest, public ::testing::WithParamInterface<SeedRow> {};

// Without a usable seed even the code that test_seed would make valid is refused. The log has to
// name the settings key, so that the setting can be found, but must not contain the seed file's
// name.
TEST_P(BadSeed, RefusesEveryCodeAndWarnsNamingTheKey)
{
    start(GetParam().seed, GetParam().folder);
    // Three tries stay below the five refusals that lock access out. The suffix in 0U matters,
    // since a braced list in a range-for needs elements of one type.
    for (const auto code : {code_at(0), wrong_code(), 0U}) {
        EXPECT_EQ(run("af:=" + std::to_string(code)), VUREX_STATUS_ERROR);
        EXPECT_EQ(last_error(), "Invalid argument");
    }
    EXPECT_FALSE(hidden_item_visible());
    bool warned = false;
    for (const auto& text : logged()) {
        // Collects over all records, because the warning may stand anywhere among the debug
        // output. The fixture's callback does not keep the level, so only the text can be tested.
        warned = warned || text.find("'access_fragmented_seed_file'") != std::string::npos;
        EXPECT_EQ(text.find("af.seed"), std::string::npos) << text;
    }
    EXPECT_TRUE(warned);
}

INSTANTIATE_TEST_SUITE_P(Service, BadSeed,
                         ::testing::Values(SeedRow{"Absent", "", false}, SeedRow{"Unreadable", "", true},
                                           SeedRow{"NotBase32", "THIS-IS-NOT-BASE32-!!", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Attempt limit ---------------------------------------------------------------------------------------------

TEST_F(ServiceTest, FiveRefusedAccessCodesLockAccessOutButNotTheOtherUnlocks)
{
    start();
    // wrong_code() matches no step of either window, so these are five genuine refusals.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(run("af:=" + std::to_string(wrong_code())), VUREX_STATUS_ERROR);
    }
    EXPECT_EQ(run(af(0)), VUREX_STATUS_ERROR);                             // refused unchecked
    EXPECT_EQ(run("pc:=" + std::to_string(code_at(0))), VUREX_STATUS_OK);  // its own limit
    // The limit follows the service clock, which returns now_s, so moving now_s replaces a real
    // wait. The code is worked out again below because it depends on now_s too. The change is
    // never undone, which is harmless while every test has its own process.
    now_s += 60;
    EXPECT_EQ(run("af:=" + std::to_string(code_at(0))), VUREX_STATUS_OK);
    EXPECT_TRUE(hidden_item_visible());
}

// ---- Force unlocks ---------------------------------------------------------------------------------------------

class ForceUnlock : public ServiceTest, public ::testing::WithParamInterface<const char*> {};

// A code of 0 asks for the state without changing it: OK means unlocked, an error means locked.
// The sequence goes from locked through a valid code to unlocked, then through a wrong code back
// to locked.
TEST_P(ForceUnlock, RelaysTheCodeAndZeroOnlyReports)
{
    const std::string key = GetParam();
    start();
    EXPECT_EQ(run(key + ":=0"), VUREX_STATUS_ERROR);  // not unlocked yet
    EXPECT_EQ(last_error(), "Invalid argument");
    // The refused query above left its own text in the slot, so the marker is set anew before the
    // call that should leave it alone.
    mark_last_error();
    EXPECT_EQ(run(key + ":=" + std::to_string(code_at(0))), VUREX_STATUS_OK);
    EXPECT_EQ(last_error(), marker_text);
    EXPECT_EQ(run(key + ":=0"), VUREX_STATUS_OK);
    EXPECT_EQ(run(key + ":=" + std::to_string(wrong_code())), VUREX_STATUS_ERROR);
    EXPECT_EQ(run(key + ":=0"), VUREX_STATUS_ERROR);  // the wrong code switched it off
}

TEST_P(ForceUnlock, OutlivesShutdown)
{
    const std::string key = GetParam();
    start();
    // An hour is 120 steps of 30 seconds, far outside the window of 10 used for "af" but inside
    // the 2880 steps accepted here.
    ASSERT_EQ(run(key + ":=" + std::to_string(code_at(-3600))), VUREX_STATUS_OK);
    ASSERT_EQ(vurex_shutdown(), VUREX_STATUS_OK);  // final: the options are read through the core
    EXPECT_TRUE(key == "pc" ? halvex::processing::ProcessingContext::is_unlocked()
                            : halvex::acquisition::AcquisitionContextUnlocker::is_unlocked());
}

INSTANTIATE_TEST_SUITE_P(Service, ForceUnlock, ::testing::Values("pc", "ac"),
                         [](const auto& info) { return std::string(info.param); });

// ---- Arguments and the log -------------------------------------------------------------------------------------

TEST_F(ServiceTest, NullCommandFailsThroughTheCatchAll)
{
    start();
    // Calls the function directly, since run() takes a std::string and building one from a null
    // pointer is undefined.
    EXPECT_EQ(vurex_set_special(nullptr), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "unhandled exception in funciton: vurex_set_special");
}

TEST_F(ServiceTest, NoSeedIsEverLogged)
{
    start();
    // The results are ignored on purpose. The calls only have to drive accepted, refused and
    // failing paths through the log.
    run(af(0));
    run("af:=" + std::to_string(wrong_code()));
    run("pc:=" + std::to_string(code_at(0)));
    run("ac:=" + std::to_string(wrong_code()));
    run("fo:=77;raw;" + (directory_.path() / "missing.png").string());
    // With no records at all the loop below would pass without checking anything.
    ASSERT_FALSE(logged().empty());
    for (const auto& text : logged()) {
        EXPECT_EQ(text.find(test_seed), std::string::npos) << text;
    }
}

// ---- "fo" ------------------------------------------------------------------------------------------------------

TEST_F(ServiceTest, InjectionNeedsAKnownHandleAndAPair)
{
    start();
    EXPECT_EQ(run("fo:=77;raw;/nowhere/frame.png"), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Element does not exist.");
    // The handle is as unknown as before, yet the text differs: the missing pair fails before the
    // handle is looked up.
    EXPECT_EQ(run("fo:=77"), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "unhandled exception in funciton: vurex_set_special");
    EXPECT_EQ(run("fo:="), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "unhandled exception in funciton: vurex_set_special");
}

// A context under a new handle of the acquisition registry, as the acquisition functions would store it.
int store_context(std::shared_ptr<halvex::acquisition::GenericAcquisitionContext> context)
{
    // The registry takes over the caller's reference and returns the new handle. A null pointer is
    // stored as well, which the empty-entry test relies on.
    return halvex::sdk::use(halvex::sdk::_acqContVault).get_mutable_accessor()->insert(std::move(context));
}

const std::filesystem::path sample_calibration = halvex::test::sample_calibrations() / "simproduct";

// A live context on the sample calibration's simulated camera, once it is initialized.
int live_context()
{
    auto context = std::make_shared<halvex::acquisition::AcquisitionContext>(
        halvex::factory::CalibrationCache::get_instance().get_Calibration(sample_calibration));
    // Initialization finishes in the background, so it is polled every 10 ms for at most 20 s. The
    // steady clock keeps the limit independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!context->get_isInitialized() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // EXPECT, because ASSERT returns without a value and cannot be used in a function returning
    // int. After a timeout the test is marked failed but still gets a handle.
    EXPECT_TRUE(context->get_isInitialized());
    return store_context(std::move(context));
}

TEST_F(ServiceTest, InjectionIntoALiveContextWithoutAnyFileIsRefused)
{
    start();
    const int handle = live_context();
    const auto missing = (directory_.path() / "missing.png").string();
    // Both pairs name the same absent file, so no image is left to inject.
    EXPECT_EQ(run("fo:=" + std::to_string(handle) + ";raw_simcam0;" + missing + ";raw_other;" + missing),
              VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Invalid argument");
}

TEST_F(ServiceTest, InjectionOfAFrameKeepsTheLastError)
{
    start();
    const int handle = live_context();
    const auto frame = directory_.path() / "frame.png";
    // Asserted, because a frame that was never written would look like a refused injection later
    // on.
    ASSERT_TRUE(cv::imwrite(frame.string(), cv::Mat(8, 8, CV_16UC1, cv::Scalar(1234))));
    mark_last_error();
    // The first pair of a name counts; a last name without a path is ignored.
    EXPECT_EQ(run("fo:=" + std::to_string(handle) + ";raw_simcam0;" + frame.string() + ";raw_simcam0;" +
                  (directory_.path() / "missing.png").string() + ";dangling"),
              VUREX_STATUS_OK)
        << last_error();
    EXPECT_EQ(last_error(), marker_text);
}

TEST_F(ServiceTest, ReplayContextsTakeNoInjection)
{
    start();
    std::ifstream in(sample_calibration / "init.xml", std::ios::binary);
    std::ostringstream document;
    document << in.rdbuf();
    const auto path = directory_.path() / "replay.qv3s";
    halvex::tools::write_frame_session(path, document.str(), 16, 16);
    const int handle = store_context(std::make_shared<halvex::acquisition::SessionAcquisitionContext>(
        std::make_shared<halvex::data::SessionFile>(path, halvex::data::SessionFile::IOmode::read)));
    // The path names an existing file, so the refusal comes from the kind of context and not from
    // a missing file.
    EXPECT_EQ(run("fo:=" + std::to_string(handle) + ";raw;" + path.string()), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "not implemented exception");
}

TEST_F(ServiceTest, InjectionIntoAnEmptyEntryIsRefused)
{
    start();
    // The handle exists but holds a null pointer. The expected text therefore differs from the one
    // for an unknown handle.
    const int handle = store_context(nullptr);
    EXPECT_EQ(run("fo:=" + std::to_string(handle) + ";raw;/nowhere.png"), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Invalid argument");
}

}  // namespace
}  // namespace vurex_test
