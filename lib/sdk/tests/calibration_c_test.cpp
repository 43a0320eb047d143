// The calibration family of the C interface, on the calibration directories the build made (plain, encrypted,
// delta) and on session files that vurex_make_fixtures wrote with the session-file writer. Each test is its own
// process: the handles count from 1 and the library is started once.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include <halvex/test/build_paths.hpp>
#include <halvex/test/temp_directory.hpp>

#include "test_calibrations.hpp"
#include "vurex.h"

namespace {
namespace fs = std::filesystem;
namespace calibrations = halvex::test::calibrations;

// Wraps each test in a library start and shutdown and gives it an own temporary folder. The
// helpers turn a calibration directory, or a session file built on demand, into a handle, and a
// handle into its id, so the tests can compare ids reached by different routes.
class CalibrationC : public ::testing::Test {
protected:
    // When this ASSERT fails, GoogleTest skips the test body but still runs TearDown.
    void SetUp() override
    {
        // The test settings name the key that opens the encrypted calibrations.
        ASSERT_EQ(vurex_init(calibrations::settings_dir, VUREX_LOG_LEVEL_WARNING), VUREX_STATUS_OK)
            << vurex_get_last_error_msg();
    }
    void TearDown() override { EXPECT_EQ(vurex_shutdown(), VUREX_STATUS_OK); }

    static std::string made(const char* kind) { return (fs::path(calibrations::root) / kind).string(); }
    static std::string last_error() { return vurex_get_last_error_msg(); }

    // Uses EXPECT because the ASSERT macros return without a value and cannot stand in a function
    // that returns int. A failure is recorded and the test goes on with whatever the variable then
    // holds.
    static int create(const std::string& directory)
    {
        int handle = 0;
        EXPECT_EQ(vurex_calib_create_from_path(directory.c_str(), &handle), VUREX_STATUS_OK) << last_error();
        return handle;
    }
    static std::string id_of(int handle)
    {
        char id[256];
        EXPECT_EQ(vurex_calib_get_id(handle, id), VUREX_STATUS_OK) << last_error();
        return id;
    }

    // A session file whose frames carry the calibration of the made directory `kind` ("" for the one without).
    std::string session_of(const std::string& kind) const
    {
        // A subfolder per kind keeps the files of different kinds apart within one test.
        const fs::path fixtures = folder_ / (kind.empty() ? "none" : kind);
        // The single quotes keep paths with spaces together as one shell argument.
        std::string command = halvex::test::make_fixtures_program().string() + " '" + fixtures.string() + "'";
        if (!kind.empty()) {
            command += std::string(" '") + calibrations::settings_dir + "' '" + made(kind.c_str()) + "'";
        }
        // Standard output is dropped while error output still reaches the test log. A non-zero
        // status fails the test and prints the whole command, so it can be run again by hand.
        EXPECT_EQ(std::system((command + " > /dev/null").c_str()), 0) << command;
        // The file to open depends on the arguments above: bare.qv3s for a run without a
        // calibration, session.qv3s for a run with one.
        return (fixtures / (kind.empty() ? "bare.qv3s" : "session.qv3s")).string();
    }
    static int open_session(const std::string& path)
    {
        int handle = 0;
        EXPECT_EQ(vurex_session_file_load(path.c_str(), &handle), VUREX_STATUS_OK) << last_error();
        return handle;
    }

    // Must stay declared before folder_: members are initialised in declaration order, and folder_
    // is bound through this object.
    halvex::test::temp_directory directory_;
    const fs::path& folder_ = directory_.path();
};

// Two creates from one directory give separate handles to a calibration with one id, and freeing
// the first must not disturb the second.
TEST_F(CalibrationC, TwoCreatesFromOneDirectoryShareTheId)
{
    int first = create(made("delta"));
    const int second = create(made("delta"));
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 2);
    const std::string id = id_of(first);
    // The 41 characters are "init_" (5), a middle part of 32 that is not checked here, and ".daq"
    // (4), which therefore starts at index 37.
    EXPECT_EQ(id.size(), 41u);
    EXPECT_EQ(id.rfind("init_", 0), 0u);
    EXPECT_EQ(id.substr(37), ".daq");
    EXPECT_EQ(id_of(second), id);
    // A successful call also sets the last-error text, so an older error message does not survive
    // it.
    EXPECT_EQ(last_error(), "Last function returned 'ok'.");

    // Free takes the address of the handle because it also sets the caller's variable to 0.
    ASSERT_EQ(vurex_calib_free(&first), VUREX_STATUS_OK);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(id_of(second), id);  // the other handle keeps the calibration
}

TEST_F(CalibrationC, MissingDirectoryLeavesZero)
{
    // Starting from 7 proves that the failed call itself writes the 0.
    int handle = 7;
    EXPECT_EQ(vurex_calib_create_from_path((folder_ / "missing").c_str(), &handle), VUREX_STATUS_ERROR);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(last_error(), "Factory directory could not be located.");

    // This folder exists but is empty, so the call gets past the directory check and fails on the
    // factory file instead.
    EXPECT_EQ(vurex_calib_create_from_path(folder_.c_str(), &handle), VUREX_STATUS_ERROR);  // no factory file
    EXPECT_EQ(last_error(), "Factory file not found.");
}

TEST_F(CalibrationC, FreedHandleIsRefusedAndTheBufferKept)
{
    int handle = create(made("plain"));
    // Free zeroes the variable, so the old number is kept here to try it again afterwards.
    const int freed = handle;
    ASSERT_EQ(vurex_calib_free(&handle), VUREX_STATUS_OK);
    EXPECT_EQ(handle, 0);

    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(vurex_calib_get_id(freed, buffer), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Element does not exist.");
    // Both strings are built with an explicit length, since the buffer holds no terminator. All
    // 256 bytes are compared, so even a single written byte would show.
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(sizeof buffer, 'x'));

    int again = freed;
    EXPECT_EQ(vurex_calib_free(&again), VUREX_STATUS_OK);  // an unknown handle is no error
    EXPECT_EQ(again, 0);
    // The variable is 0 by now, so this covers freeing a zero handle, which also succeeds.
    EXPECT_EQ(vurex_calib_free(&again), VUREX_STATUS_OK);
    EXPECT_EQ(again, 0);
}

// One mode query and its expected answer. The name becomes part of the test name, so it must be
// unique and hold just letters, digits and underscores.
struct ModeRow {
    const char* name;
    int mode;
    int status;
    int bitmap;         // expected when status is OK
    const char* error;  // the last error otherwise
};

class CalibrationCModes : public CalibrationC, public ::testing::WithParamInterface<ModeRow> {};

// The log callback receives no user pointer, so the count has to live outside the fixture. It is
// never reset and relies on each test having its own process.
std::atomic<int> errors_logged{0};
void count_error(const char*, int)
{
    ++errors_logged;
}

TEST_P(CalibrationCModes, CapabilityBitmapOfTheMode)
{
    const int handle = create(made("delta"));
    int bitmap = -7;
    // Registered after the create, so the count covers the capability query and not the loading of
    // the calibration.
    ASSERT_EQ(vurex_register_log_callback(count_error, VUREX_LOG_LEVEL_ERROR), VUREX_STATUS_OK);
    EXPECT_EQ(vurex_calib_get_capabilities(handle, GetParam().mode, &bitmap), GetParam().status);
    // Copied before the callback is reset, because that call succeeds and would replace the text.
    const std::string error = last_error();
    EXPECT_EQ(vurex_reset_log_callback(), VUREX_STATUS_OK);
    EXPECT_EQ(errors_logged.load(), 0);  // a mode the calibration does not offer is an answer, not a failure
    if (GetParam().status == VUREX_STATUS_OK) {
        EXPECT_EQ(bitmap, GetParam().bitmap);
    } else {
        // A refused query leaves the caller's variable untouched; -7 is the value set before the
        // call.
        EXPECT_EQ(bitmap, -7);
        EXPECT_EQ(error, GetParam().error);
    }
}

// The sample's modes: Software, Internal and External. None offers a cube: the simulated product makes none.
constexpr int software = VUREX_CAPABILITY_ACQUISITION_CAPTURE | VUREX_CAPABILITY_ACQUISITION_SNAPSHOT |
                         VUREX_CAPABILITY_ACQUISITION_SETINTEGRATIONTIME | VUREX_CAPABILITY_PROCESSING_SET_DARK |
                         VUREX_CAPABILITY_PROCESSING_SET_WHITE;
constexpr int internal = VUREX_CAPABILITY_ACQUISITION_CONTINUOUS | VUREX_CAPABILITY_ACQUISITION_SETINTEGRATIONTIME |
                         VUREX_CAPABILITY_PROCESSING_CALC_LIVE | VUREX_CAPABILITY_PROCESSING_AUTOEXPOSURE |
                         VUREX_CAPABILITY_PROCESSING_SET_WHITE | VUREX_CAPABILITY_PROCESSING_SET_DARK |
                         VUREX_CAPABILITY_PROCESSING_SET_SPRADCALIB | VUREX_CAPABILITY_PROCESSING_SET_DISTANCECALIB;
constexpr int external = VUREX_CAPABILITY_ACQUISITION_CONTINUOUS;

// The rows separate two refusals: 4 is a known mode that this calibration does not list, while 0
// and 5 are no modes at all. 257 is 0x101, whose low byte is 1, so it must answer like mode 1.
INSTANTIATE_TEST_SUITE_P(
    Modes, CalibrationCModes,
    ::testing::Values(ModeRow{"software", 1, VUREX_STATUS_OK, software, ""},
                      ModeRow{"software_in_the_low_byte_of_257", 257, VUREX_STATUS_OK, software, ""},
                      ModeRow{"internal", 2, VUREX_STATUS_OK, internal, ""},
                      ModeRow{"external", 3, VUREX_STATUS_OK, external, ""},
                      ModeRow{"changing_not_listed", 4, VUREX_STATUS_ERROR, 0,
                              "The calibration lists no operation mode 'Changing'."},
                      ModeRow{"zero_is_no_mode", 0, VUREX_STATUS_ERROR, 0, "Operation mode 0 is no operation mode."},
                      ModeRow{"five_is_no_mode", 5, VUREX_STATUS_ERROR, 0, "Operation mode 5 is no operation mode."}),
    [](const auto& row) { return std::string(row.param.name); });

// Writes a copy of the sample document in which the Software mode has lost its capability
// elements, then checks that this mode yields 0 and the Internal mode is unaffected.
TEST_F(CalibrationC, ModeWithoutCapabilitiesGivesZero)
{
    std::ifstream in(fs::path(calibrations::sample_dir) / "simproduct" / "init.xml", std::ios::binary);
    std::string document((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto software_mode = document.find("<mode name=\"Software\">");
    const auto end = document.find("</mode>", software_mode);
    // Covers a missing opening tag too: software_mode is then npos, and a search starting there
    // also returns npos.
    ASSERT_NE(end, std::string::npos);
    std::string stripped = document.substr(0, software_mode);
    // Ends just before the closing tag, which comes back with the rest of the document when the
    // parts are joined.
    std::string mode = document.substr(software_mode, end - software_mode);
    // Each pass erases one element from its opening tag through its closing tag and searches
    // again, until none is left.
    for (auto at = mode.find("<capability>"); at != std::string::npos; at = mode.find("<capability>")) {
        mode.erase(at, mode.find("</capability>", at) + std::strlen("</capability>") - at);
    }
    stripped += mode + document.substr(end);
    fs::create_directories(folder_ / "bare_software");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the create below reads it.
    std::ofstream(folder_ / "bare_software" / "init.xml", std::ios::binary) << stripped;

    const int handle = create((folder_ / "bare_software").string());
    int bitmap = -7;
    EXPECT_EQ(vurex_calib_get_capabilities(handle, VUREX_OPERATION_MODE_SOFTWARE, &bitmap), VUREX_STATUS_OK);
    EXPECT_EQ(bitmap, 0);
    EXPECT_EQ(vurex_calib_get_capabilities(handle, VUREX_OPERATION_MODE_INTERNAL, &bitmap), VUREX_STATUS_OK);
    EXPECT_EQ(bitmap, internal);
}

// Every byte of a text field behind its text is zero.
void expect_zero_filled(const char (&field)[256])
{
    // The bounded search cannot run past the field. If it finds no terminator, the length equals
    // 256 and the assertion below fails. For "SIM-0000" the length is 8 and the remaining 248
    // bytes must be zero.
    const std::size_t length = strnlen(field, sizeof field);
    ASSERT_LT(length, sizeof field);
    EXPECT_EQ(std::string(field + length, sizeof field - length), std::string(sizeof field - length, '\0'));
}

// Local midnight of a day, in milliseconds since the epoch: how the camera lines read a "calibration_date".
std::int64_t local_midnight_ms(int year, int month, int day)
{
    std::tm fields{};
    // std::tm counts years from 1900 and months from 0, so 2026, 1, 15 becomes 126, 0, 15.
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    // Widened to 64 bits before the multiplication, so the milliseconds do not overflow a narrower
    // type.
    return std::int64_t{std::mktime(&fields)} * 1000;
}

TEST_F(CalibrationC, InfoRecordDescribesTheCalibration)
{
    const int plain = create(made("plain"));
    vurex_calibration_info_t* info = vurex_calibration_info_allocate();
    ASSERT_NE(info, nullptr);
    // Filling the record with 'x' first means that zeros behind a text must come from the call and
    // not from the allocation.
    std::memset(info, 'x', sizeof *info);
    ASSERT_EQ(vurex_calib_get_info(plain, info), VUREX_STATUS_OK) << last_error();
    EXPECT_STREQ(info->model_name, "Simulated Product");
    EXPECT_STREQ(info->serial_no, "SIM-0000");
    // The document's calibration_date="2026-01-15", not the moment the module was made.
    EXPECT_EQ(info->calibration_date, local_midnight_ms(2026, 1, 15));
    // Without a delta the annotation is the literal text "null", not an empty field.
    EXPECT_STREQ(info->annotation_name, "null");
    EXPECT_EQ(info->unique_id, id_of(plain));
    EXPECT_EQ(info->file_path, (fs::path(made("plain")) / "init.xml").string());
    for (const auto* field :
         {&info->model_name, &info->serial_no, &info->annotation_name, &info->unique_id, &info->file_path}) {
        expect_zero_filled(*field);
    }

    const int delta = create(made("delta"));
    // The same record is reused, so these values must replace those of the plain calibration. With
    // the delta, the serial number, the annotation and the file path all differ.
    ASSERT_EQ(vurex_calib_get_info(delta, info), VUREX_STATUS_OK) << last_error();
    EXPECT_STREQ(info->serial_no, "SIM-0001");
    EXPECT_STREQ(info->annotation_name, "simproduct service 1");
    EXPECT_EQ(info->file_path, (fs::path(made("delta")) / "init.daq").string());
    vurex_calibration_info_free(info);
}

struct SessionRow {
    const char* name;
    const char* kind;  // the made directory the session's frames carry; "" for none
};

class CalibrationCSessions : public CalibrationC, public ::testing::WithParamInterface<SessionRow> {};

// A calibration read from a session's frames must have the same id as the one loaded from the
// directory it was made from.
TEST_P(CalibrationCSessions, GiveTheIdOfTheirDirectory)
{
    const int session = open_session(session_of(GetParam().kind));
    const int from_directory = create(made(GetParam().kind));
    int handle = 0;
    ASSERT_EQ(vurex_calib_create_from_session_file(session, &handle), VUREX_STATUS_OK) << last_error();
    // The directory's calibration took handle 1. The 2 shows that the open session uses up no
    // calibration handle, and that an equal calibration still gets a handle of its own.
    EXPECT_EQ(handle, 2);
    EXPECT_EQ(id_of(handle), id_of(from_directory));
}

INSTANTIATE_TEST_SUITE_P(Sessions, CalibrationCSessions,
                         ::testing::Values(SessionRow{"encrypted_with_delta", "delta"},
                                           SessionRow{"encrypted", "encrypted"}, SessionRow{"plain", "plain"}),
                         [](const auto& row) { return std::string(row.param.name); });

// Two failures treat the output differently: a known session without a calibration sets it to 0,
// while an unknown session handle leaves it alone.
TEST_F(CalibrationC, SessionWithoutCalibrationLeavesZero)
{
    const int session = open_session(session_of(""));
    int handle = 7;
    EXPECT_EQ(vurex_calib_create_from_session_file(session, &handle), VUREX_STATUS_ERROR);
    EXPECT_EQ(handle, 0);
    EXPECT_EQ(last_error(), "Haven't saved calibration file.");

    // Set again because the call above zeroed it; otherwise an untouched variable could not be
    // told from a cleared one.
    handle = 7;
    EXPECT_EQ(vurex_calib_create_from_session_file(session + 100, &handle), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Element does not exist.");
    EXPECT_EQ(handle, 7);  // an unknown session handle leaves the variable as it was
}
}  // namespace
