// Processing contexts built from session files and measurements that name the sample calibration of the simulated
// product, written by the processing fixtures into a fresh folder.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/seam_registry.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/simproduct/simproduct.hpp>
#include <halvex/processing/processing_context.hpp>
#include <halvex/test/build_paths.hpp>

#include "factory_test_support.hpp"
#include "processing_fixtures.hpp"
#include "reference_fixtures.hpp"
#include "session_file_registry.hpp"

namespace {
namespace fs = std::filesystem;
using halvex::data::Measurement;
using halvex::data::SessionFile;
using halvex::processing::ProcessingContext;
using namespace halvex::processing::testing;

// Returns the sample calibration byte for byte, as binary mode leaves line endings alone; a file
// that cannot be opened gives an empty string.
std::string sample_document()
{
    std::ifstream in(halvex::test::sample_calibrations() / "simproduct" / "init.xml", std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives each test its own sandbox with freshly written fixture files, so a test may delete some of
// them without affecting the next. The members depend on their order: folder is initialised from
// box, and the constructor body then writes into folder.
class ContextSources : public ::testing::Test {
public:  // the case tables below reach the fixture files
    sandbox box;
    fs::path folder = box.root() / "fixtures";
    std::string id;

    ContextSources()
    {
        // Static, so it outlives the single fixtures: GoogleTest builds a new one for each test,
        // and the product is added to the same registry each time.
        static halvex::common::SeamRegistry seams;
        halvex::factory::ModuleRegistry(seams).add_product("SIMPRODUCT",
                                                           &halvex::mods::simproduct::Simproduct::generate);
        // The returned id is what a context must report as its calibration id when it has found
        // the calibration of these fixtures.
        id = halvex::tools::write_processing_fixtures(folder, sample_document());
    }

    // Hands out a new instance on every call, which lets a test tell by pointer whether a context
    // used the given file or another one. It is const because the case tables receive the fixture
    // as a const reference.
    std::shared_ptr<SessionFile> open(const std::string& name) const
    {
        return std::make_shared<SessionFile>(folder / name, SessionFile::IOmode::read);
    }
    // The pointer to the session file is dropped on return, so the caller holds the frame but not
    // its container.
    std::shared_ptr<Measurement> first_frame(const std::string& name) const
    {
        return open(name)->read(0, SessionFile::ReadType::stored_frames);
    }
    // Narrows the records of one level to those containing the given part and keeps their order,
    // so unrelated log lines cannot break an exact comparison.
    static std::vector<std::string> texts_with(const halvex::test::scoped_recording_sink& sink,
                                               halvex::common::level level, const std::string& part)
    {
        auto texts = halvex::test::texts_at(sink, level);
        std::erase_if(texts, [&](const std::string& text) { return text.find(part) == std::string::npos; });
        return texts;
    }
};

TEST_F(ContextSources, StoredDarkAndWhiteAreSetInOrder)
{
    const auto file = open("references.qv3s");
    // Has to exist before the context, since the lines of interest are logged while the context is
    // being constructed.
    halvex::test::scoped_recording_sink sink;
    const ProcessingContext context(file);
    // Comparing whole vectors checks the order as well as the texts: dark must be loaded before
    // white, and nothing else may be loaded.
    EXPECT_EQ(texts_with(sink, halvex::common::level::info, "reference from sessionfile"),
              (std::vector<std::string>{"Loading 'Dark' reference from sessionfile.",
                                        "Loading 'White' reference from sessionfile."}));
    EXPECT_TRUE(context.has_dark());
    EXPECT_TRUE(context.has_white());
    EXPECT_FALSE(context.has_whiteDark());
    EXPECT_FALSE(context.has_sprad());
    EXPECT_FALSE(context.has_distance_calib());
    // One step for each reference that was set, here dark and white; the file without references
    // below stays at 0.
    EXPECT_EQ(context.get_ref_fingerprint(), 2U);
    EXPECT_EQ(context.get_calib_id(), id);
    // The context registered the very file it was given.
    const auto registered = ProcessingContext::get_session_file_instance(file->get_path());
    ASSERT_TRUE(registered.has_value());
    EXPECT_EQ(registered->lock(), file);
}

TEST_F(ContextSources, FileWithoutReferencesWarnsOncePerKind)
{
    halvex::test::scoped_recording_sink sink;
    const ProcessingContext context(open("no_references.qv3s"));
    // Five equal warnings, one for each kind of reference: dark, white, white dark, sprad and
    // distance calibration.
    EXPECT_EQ(texts_with(sink, halvex::common::level::warning, "Index exceeds number of references."),
              std::vector<std::string>(5, "Index exceeds number of references."));
    EXPECT_TRUE(texts_with(sink, halvex::common::level::info, "reference from sessionfile").empty());
    EXPECT_FALSE(context.has_dark());
    EXPECT_FALSE(context.has_white());
    EXPECT_EQ(context.get_ref_fingerprint(), 0U);
}

TEST_F(ContextSources, RegisteredOpenFileIsNotOpenedAgain)
{
    const auto file = open("no_references.qv3s");
    const auto frame = file->read(0, SessionFile::ReadType::stored_frames);
    // Registered under its own path before the context is made, so that the lookup starting from
    // the frame finds this instance.
    halvex::processing::detail::session_file_registry::get_instance().add_ptr(file->get_path(), file);
    // Only the open instance can still read the file: a second open would fail.
    fs::remove(folder / "no_references.qv3s");
    const ProcessingContext context(frame);
    EXPECT_EQ(context.get_calib_id(), id);
    // Locking the entry yields the same pointer, so the context did not replace it with an
    // instance of its own.
    EXPECT_EQ(ProcessingContext::get_session_file_instance(file->get_path())->lock(), file);
}

TEST_F(ContextSources, ContainerOpenedForTheLookupIsReleasedAgain)
{
    // Only the frame is kept here, so the context has to open the container itself to reach the
    // calibration.
    const auto frame = first_frame("no_references.qv3s");
    const ProcessingContext context(frame);
    EXPECT_EQ(context.get_calib_id(), id);
    const auto registered = ProcessingContext::get_session_file_instance(frame->getContainingFolderPath());
    ASSERT_TRUE(registered.has_value());
    // The registry entry remains but refers to nothing, which shows that neither the context nor
    // the frame keeps the container open.
    EXPECT_TRUE(registered->expired());
    EXPECT_FALSE(context.has_dark());  // a context from a measurement sets no reference
}

// Calibrations looked up by name beside the measurement: the legacy "Calibration" folder decides.
struct ByNameRow {
    const char* name;
    // A function and not a ready measurement, because the tables are built before any fixture, and
    // so any folder, exists.
    std::function<std::shared_ptr<Measurement>(const ContextSources&)> measurement;
    const char* calibration_folder;
};
class ContextByName : public ContextSources, public ::testing::WithParamInterface<ByNameRow> {};

TEST_P(ContextByName, FindsTheCalibrationFileBesideTheMeasurement)
{
    const auto measurement = GetParam().measurement(*this);
    ASSERT_NE(measurement, nullptr);
    // The successful lookup comes first and proves the fixture is complete, so the failure after
    // the removal can only come from the missing folder. It also shows that a second context for
    // the same measurement searches again.
    EXPECT_EQ(ProcessingContext(measurement).get_calib_id(), id);

    // Without the calibration file the lookup fails, although a container file would store the calibration.
    fs::remove_all(folder / GetParam().calibration_folder);
    // The braces matter: with parentheses the statement would declare a variable named measurement
    // and not convert the existing one into a context.
    EXPECT_THROW(ProcessingContext{measurement}, halvex::common::exception_file_not_found);
}

INSTANTIATE_TEST_SUITE_P(Context, ContextByName,
                         ::testing::Values(ByNameRow{"measurement_file",
                                                     [](const ContextSources& t) {
                                                         return std::make_shared<Measurement>(
                                                             (t.folder / "named" / "scene.qv3").string(), true);
                                                     },
                                                     "named/Calibration"},
                                           ByNameRow{"capital_extension",
                                                     [](const ContextSources& t) {
                                                         // This frame does come out of a session file, yet
                                                         // with the extension in capitals it is expected to
                                                         // depend on the folder beside it, just like the
                                                         // plain measurement file above.
                                                         return std::make_shared<SessionFile>(t.folder / "capitals" /
                                                                                                  "scene.QV3S",
                                                                                              SessionFile::IOmode::read)
                                                             ->read(0, SessionFile::ReadType::stored_frames);
                                                     },
                                                     "capitals/Calibration"}),
                         [](const auto& row) { return std::string(row.param.name); });

// A context without a calibration is refused, and nothing is registered.
struct RefusalRow {
    const char* name;
    std::function<void(const ContextSources&)> construct;
    // Matched as a part of the error text, so the exception may add details around it.
    const char* message;
};
class ContextRefusal : public ContextSources, public ::testing::WithParamInterface<RefusalRow> {};

TEST_P(ContextRefusal, WithoutCalibration)
{
    {
        // A session file that holds no frame at all.
        SessionFile empty(folder / "empty.qv3s", SessionFile::IOmode::create);
    }
    // Written out instead of using EXPECT_THROW because the message is checked too; an exception
    // of another type leaves the test body and fails the test.
    try {
        GetParam().construct(*this);
        FAIL() << "constructed";
    } catch (const halvex::common::exception_invalid_state& error) {
        EXPECT_NE(error.pretty().find(GetParam().message), std::string::npos) << error.pretty();
    }
    // Asked with a path and with a string, so an entry under either form of the key would be
    // noticed. Only the row that opens empty.qv3s could leave one; for the others the check holds
    // anyway.
    EXPECT_FALSE(ProcessingContext::get_session_file_instance(folder / "empty.qv3s").has_value());
    EXPECT_FALSE(ProcessingContext::get_session_file_instance((folder / "empty.qv3s").string()).has_value());
}

// Expected when the context is built from a measurement, whether the pointer is empty or the name
// is.
constexpr const char* no_name = "The measurement names no calibration.";
// Expected when it is built from a session file, whether the pointer is empty or the file has no
// frames.
constexpr const char* no_frame = "The session file holds no measurement to take the calibration from.";

// Covers both constructors, each with an empty pointer and with an object that lacks what is
// needed. The empty pointers are spelled with their full type because a bare nullptr would not say
// which constructor is meant.
INSTANTIATE_TEST_SUITE_P(
    Context, ContextRefusal,
    ::testing::Values(RefusalRow{"measurement_without_name",
                                 [](const ContextSources& t) {
                                     auto m = t.first_frame("no_references.qv3s");
                                     // Clears the name on an otherwise complete frame, so that the
                                     // missing name alone causes the refusal.
                                     m->setUniqueFactoryFilename("");
                                     ProcessingContext{m};
                                 },
                                 no_name},
                      RefusalRow{"empty_measurement",
                                 [](const ContextSources&) { ProcessingContext{std::shared_ptr<Measurement>()}; },
                                 no_name},
                      RefusalRow{"empty_session_file",
                                 [](const ContextSources&) { ProcessingContext{std::shared_ptr<SessionFile>()}; },
                                 no_frame},
                      RefusalRow{"session_file_without_frames",
                                 [](const ContextSources& t) { ProcessingContext{t.open("empty.qv3s")}; }, no_frame}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
