// The processing family of the C interface, on the sample calibration of the simulated product and the files that
// vurex_make_processing_fixtures writes for it. Each test is its own process: the library is started once.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include <halvex/test/temp_directory.hpp>

#include "processing_fixture_files.hpp"
#include "vurex.h"

namespace {
namespace fs = std::filesystem;

// Gives each test an initialised library and a temporary folder of fixture files. The helpers
// return a value, so they check with EXPECT, which lets them go on after a failure; the handle
// they return then still holds its initial 0 unless the call wrote to it.
class ProcessingC : public ::testing::Test {
public:  // the case tables reach the helpers
    // A fatal failure inside the helper ends only that helper. The macro passes it on, so SetUp
    // stops too and GoogleTest skips the test body.
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(vurex_test::make_processing_fixtures_and_init(folder_)); }
    // Runs before the members are destroyed, so the temporary folder still exists during shutdown.
    // Most tests leave handles open, and shutdown has to return OK all the same.
    void TearDown() override { EXPECT_EQ(vurex_shutdown(), VUREX_STATUS_OK); }

    static fs::path sample() { return vurex_test::processing_sample(); }
    static std::string last_error() { return vurex_get_last_error_msg(); }
    std::string path(const std::string& name) const { return (folder_ / name).string(); }

    static int calibration(const std::string& directory)
    {
        int handle = 0;
        EXPECT_EQ(vurex_calib_create_from_path(directory.c_str(), &handle), VUREX_STATUS_OK) << last_error();
        return handle;
    }
    // Each call makes a new context, which matters to the tests that compare handle numbers.
    static int context_of(int calib)
    {
        int handle = 0;
        EXPECT_EQ(vurex_proc_cont_create_from_calib(calib, &handle), VUREX_STATUS_OK) << last_error();
        return handle;
    }
    /// A context on the sample calibration.
    static int sample_context() { return context_of(calibration(sample().string())); }
    int load(const std::string& name) const
    {
        int handle = 0;
        EXPECT_EQ(vurex_measurement_load(path(name).c_str(), &handle), VUREX_STATUS_OK) << last_error();
        return handle;
    }
    int open_session(const std::string& name) const
    {
        int handle = 0;
        EXPECT_EQ(vurex_session_file_load(path(name).c_str(), &handle), VUREX_STATUS_OK) << last_error();
        return handle;
    }
    /// Stored reference `index` of "references.qv3s" (0 dark, 1 white) as a measurement handle.
    int stored_reference(int index) const
    {
        // Opens the session file anew on each call and leaves it open; the caller gets just the
        // measurement handle.
        const int session = open_session("references.qv3s");
        int handle = 0;
        EXPECT_EQ(vurex_session_file_get_reference_mesu(session, index, VUREX_REFERENCE_ANY, &handle), VUREX_STATUS_OK)
            << last_error();
        return handle;
    }
    static int has(int context, int type)
    {
        // The answer is 0 or 1, so -7 exposes a call that reports OK without writing its output.
        int answer = -7;
        EXPECT_EQ(vurex_proc_cont_has_reference(context, type, &answer), VUREX_STATUS_OK) << last_error();
        return answer;
    }
    static std::string calib_id(int context)
    {
        // The library writes all 256 bytes, not just the text and its terminator, so a smaller
        // array would be overrun.
        char id[256];
        EXPECT_EQ(vurex_proc_cont_get_calib_id(context, id), VUREX_STATUS_OK) << last_error();
        return id;
    }

    // Has to stay above folder_: members are initialised in the order of declaration, and folder_
    // refers to the path inside this object.
    halvex::test::temp_directory directory_;
    const fs::path& folder_ = directory_.path();
};

// The simulated product makes no cube: its sample offers no cube mode, and none is processed, references or not.
TEST_F(ProcessingC, TheSimulatedProductOffersNoCubeMode)
{
    const int calib = calibration(sample().string());
    const int context = context_of(calib);
    const int scene = load("named/scene.qv3");
    // Both references are set first, so that a missing reference cannot be the reason for the
    // refusals below.
    ASSERT_EQ(vurex_proc_cont_set_reference(context, stored_reference(0), VUREX_REFERENCE_DARK), VUREX_STATUS_OK)
        << last_error();
    ASSERT_EQ(vurex_proc_cont_set_reference(context, stored_reference(1), VUREX_REFERENCE_WHITE), VUREX_STATUS_OK)
        << last_error();
    for (const int mode : {VUREX_PROCESSING_MODE_CUBE_RAW, VUREX_PROCESSING_MODE_CUBE_DARK_SUBTRACT,
                           VUREX_PROCESSING_MODE_CUBE_REFLECTANCE, VUREX_PROCESSING_MODE_CUBE_SPECTRAL_RADIANCE,
                           VUREX_PROCESSING_MODE_CUBE_FLAT_FIELDING}) {
        int capable = -7;
        // An impossible mode is an answer, not an error: the call returns OK and writes 0.
        ASSERT_EQ(vurex_proc_cont_is_capable(context, scene, vurex_proc_args_t{mode, 0}, &capable), VUREX_STATUS_OK);
        EXPECT_EQ(capable, 0) << mode;
        // Setting a mode that cannot be processed is accepted; the error comes from apply, which
        // works with the arguments stored in the context.
        ASSERT_EQ(vurex_proc_cont_set_args(context, vurex_proc_args_t{mode, 0}), VUREX_STATUS_OK);
        EXPECT_EQ(vurex_proc_cont_apply(context, scene), VUREX_STATUS_ERROR) << mode;
        // rfind with position 0 can match only at the very start, so a result of 0 means that the
        // message begins with this text.
        EXPECT_EQ(last_error().rfind("Could not process measurement. ", 0), 0U) << last_error();  // then the reason
    }
    // 261 keeps its low 8 bits: a preview, which needs no cube; is_capable asks without changing the context's
    // own arguments.
    int capable = -7;
    // 261 is 256 + 5, so the low 8 bits leave mode 5.
    ASSERT_EQ(vurex_proc_cont_is_capable(context, scene, vurex_proc_args_t{261, 1}, &capable), VUREX_STATUS_OK);
    EXPECT_EQ(capable, 1);
    // The context still holds the last cube mode that the loop set, so apply fails although the
    // question just before was answered with 1.
    EXPECT_EQ(vurex_proc_cont_apply(context, scene), VUREX_STATUS_ERROR);
    ASSERT_EQ(vurex_proc_cont_set_args(context, vurex_proc_args_t{VUREX_PROCESSING_MODE_PREVIEW, 0}), VUREX_STATUS_OK);
    EXPECT_EQ(vurex_proc_cont_apply(context, scene), VUREX_STATUS_OK) << last_error();
    // The successful apply has replaced the error text left by the failed one.
    EXPECT_EQ(last_error(), "Last function returned 'ok'.");
}

TEST_F(ProcessingC, CalibIdFillsAll256Bytes)
{
    const int calib = calibration(sample().string());
    char expected[256];
    ASSERT_EQ(vurex_calib_get_id(calib, expected), VUREX_STATUS_OK);
    const int context = context_of(calib);
    char id[256];
    // Filling with 'x' makes every byte that the call leaves unwritten visible in the comparisons
    // below.
    std::memset(id, 'x', sizeof id);
    ASSERT_EQ(vurex_proc_cont_get_calib_id(context, id), VUREX_STATUS_OK);
    const std::size_t length = std::strlen(expected);
    ASSERT_GT(length, 0U);
    // The length is given explicitly, so this comparison does not depend on a terminator in id.
    EXPECT_EQ(std::string(id, length), expected);
    // Everything after the text must be zero, terminator included: an id of 10 characters would
    // leave 246 zero bytes.
    EXPECT_EQ(std::string(id + length, sizeof id - length), std::string(sizeof id - length, '\0'));
}

TEST_F(ProcessingC, ReferenceHandleOutlivesTheContext)
{
    int context = sample_context();
    // Starts at 5 so that the 0 expected below must have been written by the call. Asking for a
    // reference that is not set returns OK with handle 0.
    int reference = 5;
    ASSERT_EQ(vurex_proc_cont_get_reference(context, &reference, VUREX_REFERENCE_DARK), VUREX_STATUS_OK);
    EXPECT_EQ(reference, 0);  // none set yet

    // Creates the distance reference from a number, without a measurement from the caller. The
    // value returns in the comment below with six decimals, as std::to_string prints a double.
    ASSERT_EQ(vurex_proc_cont_calc_distance(context, 1500.0), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(has(context, VUREX_REFERENCE_DISTANCE), 1);
    ASSERT_EQ(vurex_proc_cont_get_reference(context, &reference, VUREX_REFERENCE_DISTANCE), VUREX_STATUS_OK);
    ASSERT_NE(reference, 0);
    // The context goes first, and the reads below then use the reference handle alone. They
    // succeed only if the measurement lives on without the context that produced it.
    ASSERT_EQ(vurex_proc_cont_free(&context), VUREX_STATUS_OK);
    EXPECT_EQ(context, 0);

    // The library allocates this record, so it goes back through vurex_mesu_metadata_free and not
    // through delete or free.
    vurex_mesu_metadata_t* metadata = vurex_mesu_metadata_allocate();
    EXPECT_EQ(vurex_measurement_get_metadata(reference, metadata), VUREX_STATUS_OK) << last_error();
    EXPECT_STREQ(metadata->comment, "calculated distance: 1500.000000mm");
    vurex_mesu_metadata_free(metadata);
}

TEST_F(ProcessingC, FreeTwiceAndFreeZero)
{
    int context = sample_context();
    // Free sets the caller's variable to 0, so the old number is kept here to try it again
    // afterwards.
    const int freed = context;
    ASSERT_EQ(vurex_proc_cont_free(&context), VUREX_STATUS_OK);
    EXPECT_EQ(context, 0);
    EXPECT_EQ(vurex_proc_cont_free(&context), VUREX_STATUS_OK);  // 0: nothing to do
    int again = freed;
    EXPECT_EQ(vurex_proc_cont_free(&again), VUREX_STATUS_OK);  // already freed: no error
    EXPECT_EQ(again, 0);
    char id[256];
    // A freed handle is accepted by free but refused by other uses: here the lookup fails with an
    // error.
    EXPECT_EQ(vurex_proc_cont_get_calib_id(freed, id), VUREX_STATUS_ERROR);
    EXPECT_EQ(last_error(), "Element does not exist.");
}

// Type 7, which names no reference, in each function that takes a type.
struct TypeSevenRow {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores and
    // must differ from row to row.
    const char* name;
    // Receives a live context, the stored dark reference and the output; a row ignores what its
    // function does not take.
    std::function<int(int context, int measurement, int* out)> call;
    int status;
    int out;  // the output after the call, which starts as 5
    const char* message;
};
class ProcessingCTypeSeven : public ProcessingC, public ::testing::WithParamInterface<TypeSevenRow> {};

TEST_P(ProcessingCTypeSeven, AnswersAsTheTableSays)
{
    // The context already holds a dark reference when the row's call runs, so that the last check
    // can tell whether type 7 touched it.
    const int context = sample_context();
    const int dark = stored_reference(0);
    ASSERT_EQ(vurex_proc_cont_set_reference(context, dark, VUREX_REFERENCE_DARK), VUREX_STATUS_OK);
    int out = 5;
    EXPECT_EQ(GetParam().call(context, dark, &out), GetParam().status);
    EXPECT_EQ(out, GetParam().out);
    // The message has to be read before has() below, since a further library call replaces it.
    EXPECT_EQ(last_error(), GetParam().message);
    EXPECT_EQ(has(context, VUREX_REFERENCE_DARK), 1);  // nothing cleared or replaced
}

// Clear and has tolerate the unknown type, has with the answer 0. Get fails and writes 0 to its
// output, while set fails with a text that names the valid range. In the clear and set rows the
// output stays 5 because their functions are not given it.
INSTANTIATE_TEST_SUITE_P(
    Processing, ProcessingCTypeSeven,
    ::testing::Values(TypeSevenRow{"clear", [](int c, int, int*) { return vurex_proc_cont_clear_reference(c, 7); },
                                   VUREX_STATUS_OK, 5, "Last function returned 'ok'."},
                      TypeSevenRow{"has", [](int c, int, int* out) { return vurex_proc_cont_has_reference(c, 7, out); },
                                   VUREX_STATUS_OK, 0, "Last function returned 'ok'."},
                      TypeSevenRow{"get", [](int c, int, int* out) { return vurex_proc_cont_get_reference(c, out, 7); },
                                   VUREX_STATUS_ERROR, 0, "unkown reference type"},
                      TypeSevenRow{"set", [](int c, int m, int*) { return vurex_proc_cont_set_reference(c, m, 7); },
                                   VUREX_STATUS_ERROR, 5,
                                   "Reference could not be set. There is no reference type 7; the types are 0 (dark) "
                                   "to 4 (distance)."}),
    [](const auto& row) { return std::string(row.param.name); });

// NULL outputs on a live context and measurement: the frame's message, and nothing else happens.
struct NullRow {
    const char* name;
    // Gets one valid handle of each kind, so the NULL pointer is the only reason for the call to
    // fail.
    std::function<int(int calib, int context, int measurement, int session)> call;
    const char* message;
};
class ProcessingCNull : public ProcessingC, public ::testing::WithParamInterface<NullRow> {};

TEST_P(ProcessingCNull, GivesTheFramesMessage)
{
    const int calib = calibration(sample().string());
    const int context = context_of(calib);
    const int measurement = load("named/scene.qv3");
    const int session = open_session("references.qv3s");
    EXPECT_EQ(GetParam().call(calib, context, measurement, session), VUREX_STATUS_ERROR);
    // Read before the next creation, whose success would overwrite the message.
    EXPECT_EQ(last_error(), GetParam().message);
    int next = 0;
    ASSERT_EQ(vurex_proc_cont_create_from_calib(calib, &next), VUREX_STATUS_OK);
    // Context handles count up by one, so a gap would show that the failed call had used one up.
    // In a fresh process context is 1 and next must be 2.
    EXPECT_EQ(next, context + 1);  // no context was made in between
}

// Each text names both the parameter and the function, so renaming either in the interface changes
// what is expected here. The free row passes a NULL pointer, which is an error, unlike a pointer
// to a handle that holds 0.
INSTANTIATE_TEST_SUITE_P(
    Processing, ProcessingCNull,
    ::testing::Values(
        NullRow{"create_from_calib", [](int c, int, int, int) { return vurex_proc_cont_create_from_calib(c, nullptr); },
                "input 'o_pProcCont' cannot be NULL in function: vurex_proc_cont_create_from_calib"},
        NullRow{"create_from_mesu", [](int, int, int m, int) { return vurex_proc_cont_create_from_mesu(m, nullptr); },
                "input 'o_pProcCont' cannot be NULL in function: vurex_proc_cont_create_from_mesu"},
        NullRow{"create_from_session_file",
                [](int, int, int, int s) { return vurex_proc_cont_create_from_session_file(s, nullptr); },
                "input 'o_pProcCont' cannot be NULL in function: vurex_proc_cont_create_from_session_file"},
        NullRow{"is_capable",
                [](int, int p, int m, int) { return vurex_proc_cont_is_capable(p, m, vurex_proc_args_t{}, nullptr); },
                "input 'o_capable' cannot be NULL in function: vurex_proc_cont_is_capable"},
        NullRow{"has_reference", [](int, int p, int, int) { return vurex_proc_cont_has_reference(p, 0, nullptr); },
                "input 'o_has' cannot be NULL in function: vurex_proc_cont_has_reference"},
        NullRow{"get_reference", [](int, int p, int, int) { return vurex_proc_cont_get_reference(p, nullptr, 0); },
                "input 'o_pMesu' cannot be NULL in function: vurex_proc_cont_get_reference"},
        NullRow{"get_calib_id", [](int, int p, int, int) { return vurex_proc_cont_get_calib_id(p, nullptr); },
                "input 'o_calib_id' cannot be NULL in function: vurex_proc_cont_get_calib_id"},
        NullRow{"free", [](int, int, int, int) { return vurex_proc_cont_free(nullptr); },
                "input 'io_pProcCont' cannot be NULL in function: vurex_proc_cont_free"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ProcessingC, MeasurementOfAnotherCalibrationIsNotProcessed)
{
    const int context = sample_context();
    // The file loads without complaint, as load() checks; the mismatch is reported only when the
    // context is applied to it. The comparison covers the beginning of the message and leaves the
    // rest open.
    EXPECT_EQ(vurex_proc_cont_apply(context, load("stranger.qv3")), VUREX_STATUS_ERROR);
    EXPECT_EQ(
        last_error().rfind("Could not process measurement. Factory calibration not compatible with measurement! ", 0),
        0U)
        << last_error();
}

TEST_F(ProcessingC, ContextsFromSessionFilesCarryTheirReferences)
{
    // The id of the calibration loaded from its own folder is the yardstick for the context made
    // from the session file.
    char expected[256];
    ASSERT_EQ(vurex_calib_get_id(calibration(sample().string()), expected), VUREX_STATUS_OK);

    int with = 0;
    ASSERT_EQ(vurex_proc_cont_create_from_session_file(open_session("references.qv3s"), &with), VUREX_STATUS_OK)
        << last_error();
    EXPECT_EQ(calib_id(with), expected);
    EXPECT_EQ(has(with, VUREX_REFERENCE_DARK), 1);
    EXPECT_EQ(has(with, VUREX_REFERENCE_WHITE), 1);
    // Only what the file stores is carried over: dark and white are there, a white dark reference
    // is not.
    EXPECT_EQ(has(with, VUREX_REFERENCE_WHITE_DARK), 0);

    int without = 0;
    // A session file without references is still enough for a context, which then simply has none.
    ASSERT_EQ(vurex_proc_cont_create_from_session_file(open_session("no_references.qv3s"), &without), VUREX_STATUS_OK)
        << last_error();
    EXPECT_EQ(has(without, VUREX_REFERENCE_DARK), 0);
    EXPECT_EQ(has(without, VUREX_REFERENCE_WHITE), 0);

    // The session file's own frames fit its context (a preview: the simulated product makes no cube).
    int frame = 0;
    // The frame comes from a separate load of the session file, not from the one that made the
    // context.
    ASSERT_EQ(vurex_session_file_get_mesu(open_session("references.qv3s"), 0, VUREX_SESSION_READ_STORED_FRAMES, &frame),
              VUREX_STATUS_OK);
    ASSERT_EQ(vurex_proc_cont_set_args(with, vurex_proc_args_t{VUREX_PROCESSING_MODE_PREVIEW, 0}), VUREX_STATUS_OK);
    EXPECT_EQ(vurex_proc_cont_apply(with, frame), VUREX_STATUS_OK) << last_error();
}

TEST_F(ProcessingC, ContextsFromMeasurements)
{
    // Both ways of finding the calibration, by name and from the session file, must lead to this
    // same id.
    char expected[256];
    ASSERT_EQ(vurex_calib_get_id(calibration(sample().string()), expected), VUREX_STATUS_OK);

    int named = 0;  // found by name in the "Calibration" folder beside it
    ASSERT_EQ(vurex_proc_cont_create_from_mesu(load("named/scene.qv3"), &named), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(calib_id(named), expected);

    int frame = 0;  // read from the session file that stores the calibration
    ASSERT_EQ(
        vurex_session_file_get_mesu(open_session("no_references.qv3s"), 1, VUREX_SESSION_READ_STORED_FRAMES, &frame),
        VUREX_STATUS_OK);
    int stored = 0;
    ASSERT_EQ(vurex_proc_cont_create_from_mesu(frame, &stored), VUREX_STATUS_OK) << last_error();
    EXPECT_EQ(calib_id(stored), expected);
    // The session file holds no references, so the context made from its frame has none either.
    EXPECT_EQ(has(stored, VUREX_REFERENCE_DARK), 0);
}

// Creations that fail: the output holds 0 afterwards, or is untouched when the source handle is unknown.
struct RefusedRow {
    const char* name;
    // Takes the fixture because some rows load files through it. It is const, so a row can use
    // only the const and static helpers.
    std::function<int(const ProcessingC&, int* out)> call;
    int out;  // the output after the call, which starts as 7
    const char* message;
};
class ProcessingCRefused : public ProcessingC, public ::testing::WithParamInterface<RefusedRow> {};

TEST_P(ProcessingCRefused, NoContextIsMade)
{
    int out = 7;
    EXPECT_EQ(GetParam().call(*this, &out), VUREX_STATUS_ERROR);
    EXPECT_EQ(out, GetParam().out);
    // Read before the calibration and context below are created, because their success would
    // replace the text.
    EXPECT_EQ(last_error(), GetParam().message);
    int first = 0;
    ASSERT_EQ(vurex_proc_cont_create_from_calib(calibration(sample().string()), &first), VUREX_STATUS_OK);
    // Contexts are numbered from 1 on their own: the calibration created just before does not
    // count, and neither may the refused attempt.
    EXPECT_EQ(first, 1);  // the refused creation took no handle
}

// The first three rows use a handle that was never given out, and the output keeps its 7. In the
// others the source exists and the creation fails later, by which time the output has been set to
// 0.
INSTANTIATE_TEST_SUITE_P(
    Processing, ProcessingCRefused,
    ::testing::Values(
        RefusedRow{"unknown_calibration",
                   [](const ProcessingC&, int* out) { return vurex_proc_cont_create_from_calib(12345, out); }, 7,
                   "Element does not exist."},
        RefusedRow{"unknown_measurement",
                   [](const ProcessingC&, int* out) { return vurex_proc_cont_create_from_mesu(12345, out); }, 7,
                   "Element does not exist."},
        RefusedRow{"unknown_session_file",
                   [](const ProcessingC&, int* out) { return vurex_proc_cont_create_from_session_file(12345, out); }, 7,
                   "Element does not exist."},
        RefusedRow{"measurement_without_calibration",
                   [](const ProcessingC& t, int* out) {
                       // The load itself has to succeed, which load() checks; only the creation of
                       // the context is refused.
                       return vurex_proc_cont_create_from_mesu(t.load("anonymous.qv3"), out);
                   },
                   0, "The measurement names no calibration."},
        RefusedRow{"session_file_without_frames",
                   [](const ProcessingC& t, int* out) {
                       // A session file without frames opens normally, so the refusal comes from
                       // the creation and not from the load.
                       return vurex_proc_cont_create_from_session_file(t.open_session("empty.qv3s"), out);
                   },
                   0, "The session file holds no measurement to take the calibration from."},
        RefusedRow{"calibration_without_internal_mode",
                   [](const ProcessingC& t, int* out) {
                       // The sample calibration with its "Internal" mode renamed.
                       std::ifstream in(ProcessingC::sample() / "init.xml", std::ios::binary);
                       // The whole document is read into memory and changed there, so the sample
                       // on disk stays as it is for other tests.
                       std::string document{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
                       // The 15 characters are name= (5), two quotes and the 8 letters of
                       // Internal; External is equally long. If the sample lost this mode, find
                       // would return npos and replace would throw, so the row cannot pass by
                       // accident.
                       document.replace(document.find("name=\"Internal\""), 15, "name=\"External\"");
                       const fs::path directory = t.path("no_internal");
                       fs::create_directories(directory);
                       std::ofstream(directory / "init.xml", std::ios::binary) << document;
                       // The altered calibration still loads, as calibration() checks. The missing
                       // mode shows only when a context is made from it, and the exception thrown
                       // there reaches the caller as an error status with this text.
                       return vurex_proc_cont_create_from_calib(ProcessingC::calibration(directory.string()), out);
                   },
                   0, "unhandled exception in funciton: vurex_proc_cont_create_from_calib"}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
