/*
 * Runs whole measurements through a ProcessingContext whose product, PipelineProduct, makes only a
 * text item as its cube and records the preview and cube calls with the names of the references
 * passed in. PipelineTest sets up a sandbox with settings, a calibration naming that product, the
 * context and a log sink. A test then sets references, picks a mode, calls apply or is_capable,
 * and compares the recorded calls, the data left on the measurement, the reason text and the log
 * records. The call list and the cube switch belong to the process, not to a fixture. Derived
 * fixtures add settings properties, while PipelineCapable builds a calibration for each row.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/literals.hpp>
#include <halvex/common/one_time_code.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/data/types/profile_data.hpp>
#include <halvex/data/types/string_data.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/processing/processing_context.hpp>

#include "factory_test_support.hpp"
#include "processing_context_impl.hpp"
#include "reference_fixtures.hpp"

namespace {
using halvex::data::Measurement;
using halvex::processing::ProcessingArguments;
using halvex::processing::ProcessingContext;
using namespace halvex::processing::testing;
namespace mode = halvex::data::CaptureMode;

// The list lives outside the product because the product's module methods are const. It lasts as
// long as the process and is emptied only by set_all or by an explicit clear, so a test that
// compares it without either relies on no earlier call having been recorded in the same process.
std::vector<std::string>& module_calls()
{
    static std::vector<std::string> calls;
    return calls;
}

// Cuts a name at its first double underscore, so "dark__1" gives "dark". Without one, find returns
// npos and substr keeps the whole name. A null reference gives "-", which keeps its place visible
// in a recorded call.
std::string name_of(const Measurement* m)
{
    return m ? m->getName().substr(0, m->getName().find("__")) : "-";
}

// Whether PipelineProduct's cube slots make a cube (a fresh item under the cube's name).
bool& makes_cube()
{
    // Handed out by reference so that a test can switch it. Nothing resets it between tests, so
    // whoever sets it to false has to set it back.
    static bool makes = true;
    return makes;
}

// Replaces the cube rather than keeping the one found: the old item is deleted before the new one
// is added. With the switch off the measurement stays untouched, so it ends with no cube or with
// the very item it held before; AModuleThatMakesNoCubeFails needs both cases.
void make_cube(std::shared_ptr<Measurement>& m)
{
    if (makes_cube()) {
        m->del_Data(halvex::data::literals::cube_name);
        m->addDataElement(halvex::data::literals::cube_name, {std::make_shared<halvex::data::StringData>("cube")});
    }
}

// Records each module call with the references it was given; preparations accept and keep the name's prefix.
class PipelineProduct : public halvex::test::TestProduct {
public:
    // Leaves the measurement alone and only records. Its place in the list shows that the preview
    // comes after the cube call.
    void calcPreview(std::shared_ptr<Measurement>&, const Measurement*) const override
    {
        module_calls().push_back("preview");
    }
    void cubalize_raw(std::shared_ptr<Measurement>& m, const Measurement* distance) const override
    {
        make_cube(m);
        module_calls().push_back("raw " + name_of(distance));
    }
    // The names are recorded in parameter order, here and in the longer variants below, so two
    // swapped references change the text: "ds dark dist" would become "ds dist dark".
    void cubalize_ds(std::shared_ptr<Measurement>& m, const Measurement* dark,
                     const Measurement* distance) const override
    {
        make_cube(m);
        module_calls().push_back("ds " + name_of(dark) + " " + name_of(distance));
    }
    void cubalize_ref(std::shared_ptr<Measurement>& m, const Measurement* dark, const Measurement* white,
                      const Measurement* white_dark, const Measurement* distance) const override
    {
        make_cube(m);
        module_calls().push_back("ref " + name_of(dark) + " " + name_of(white) + " " + name_of(white_dark) + " " +
                                 name_of(distance));
    }
    void cubalize_sprad(std::shared_ptr<Measurement>& m, const Measurement* dark, const Measurement* white,
                        const Measurement* sprad, const Measurement* distance) const override
    {
        make_cube(m);
        module_calls().push_back("sprad " + name_of(dark) + " " + name_of(white) + " " + name_of(sprad) + " " +
                                 name_of(distance));
    }
    bool processCalibration(std::shared_ptr<Measurement>&, halvex::data::CalibrationType::CalibrationType,
                            const Measurement*) const override
    {
        return true;
    }
};

class PipelineTest : public ::testing::Test {
protected:
    // Members are built in this order and destroyed in reverse, so the sandbox outlives the
    // calibration and the context that use its directories. The sink already exists when the
    // constructor body runs, and so also records what building the calibration and the context
    // logs.
    sandbox box;
    std::shared_ptr<halvex::factory::Calibration> calibration;
    std::unique_ptr<ProcessingContext> context;
    halvex::test::scoped_recording_sink sink;

    // `properties`: property elements of the process's settings store.
    explicit PipelineTest(const std::string& properties = "") : box(std::nullopt, properties)
    {
        // The product is registered before the calibration is built from a document that names it.
        // The document's "Software" mode lists the four cube kinds the tests process, and its
        // "Internal" mode the references they may set.
        register_product<PipelineProduct>("PIPELINE");
        calibration = std::make_shared<halvex::factory::Calibration>(
            halvex::test::calibration_document(
                "<operation><mode name=\"Software\"><capability>PROCESSING_CUBE_RAW</capability>"
                "<capability>PROCESSING_CUBE_DARKSUBTRACT</capability><capability>PROCESSING_CUBE_REF</capability>"
                "<capability>PROCESSING_CUBE_SPECTRALRADIANCE</capability></mode><mode name=\"Internal\">"
                "<capability>PROCESSING_SET_WHITE</capability><capability>PROCESSING_SET_DARK</capability>"
                "<capability>PROCESSING_SET_SPRADCALIB</capability><capability>PROCESSING_SET_DISTANCECALIB"
                "</capability></mode></operation>",
                "PIPELINE"),
            "", "cal-id", box.root() / "cam", false, std::nullopt, std::nullopt);
        // No arguments are set here. A test that does not call set_arguments gets a raw cube, as
        // the "raw -" call in ApplyFromAThreadOfTheGlobalPoolDoesNotDeadlock shows.
        context = std::make_unique<ProcessingContext>(calibration);
    }

    // A measurement of this calibration's camera.
    std::shared_ptr<Measurement> of_camera(const std::string& name, bool poor = false)
    {
        auto m = cube_measurement(box.cwd(), name, 1);
        // The same id that the constructor gives the calibration. Tests that need a foreign
        // measurement start from this one and overwrite the id, the date and, for another camera,
        // the product data.
        m->setUniqueFactoryFilename("cal-id");
        m->setProductData(std::make_shared<halvex::data::ProductData>("Cam", "42"));
        m->setFactoryCalibrationDate(
            std::chrono::time_point_cast<std::chrono::nanoseconds>(halvex::test::TestProduct::date));
        // The mark is put on the reference itself. The processed measurement later carries a
        // different item, the one flags() reads, with a text for each poor reference its mode
        // used.
        if (poor) {
            m->addDataElement(halvex::data::literals::poor_white_balancing_data_name,
                              {std::make_shared<halvex::data::StringData>("poor")});
        }
        return m;
    }
    // Every reference, each flagged poor with `poor` (the radiance reference never is).
    void set_all(bool poor)
    {
        // A failed ASSERT leaves only this helper, not the calling test, which then goes on with
        // some references unset and the list not emptied.
        ASSERT_TRUE(context->set_dark(of_camera("dark", poor)));
        ASSERT_TRUE(context->set_white(of_camera("white", poor)));
        ASSERT_TRUE(context->set_whiteDark(of_camera("whitedark", poor)));
        ASSERT_TRUE(context->set_sprad(of_camera("sprad")));
        ASSERT_TRUE(context->set_distance_calib(of_camera("dist", poor)));
        // Comes last so that nothing recorded while the references were being set counts as a call
        // of the processing under test.
        module_calls().clear();
    }
    // Returns the flag texts in their stored order, or an empty list if the measurement has no
    // such item. An element that is not StringData makes the reference cast throw std::bad_cast
    // instead of being skipped.
    std::vector<std::string> flags(const Measurement& m) const
    {
        std::vector<std::string> out;
        const auto item = m.getData().find(halvex::data::literals::poor_reference_flag_name);
        if (item != m.getData().end()) {
            for (const auto& element : item->second) {
                out.push_back(dynamic_cast<const halvex::data::StringData&>(*element).get_string());
            }
        }
        return out;
    }
};

// One cube mode with the exact calls and flag texts expected of it. Both lists are compared in
// order.
struct ModeRow {
    const char* name;
    mode::CaptureMode capture_mode;
    std::vector<std::string> calls;
    std::vector<std::string> flags;  // with every reference poor
};
class PipelineMode : public PipelineTest, public ::testing::WithParamInterface<ModeRow> {};

TEST_P(PipelineMode, CallsTheModuleWithItsReferencesAndFlags)
{
    const auto& row = GetParam();
    // Every reference that can be flagged is poor in each row, so the rows differ only in which
    // ones the mode uses: raw takes just the distance reference and reports "Poor Distance!"
    // alone, although dark and white are poor too.
    set_all(true);
    context->set_arguments(ProcessingArguments(row.capture_mode, false));
    auto m = of_camera("m");
    // A flag of an earlier processing goes.
    m->addDataElement(halvex::data::literals::poor_reference_flag_name,
                      {std::make_shared<halvex::data::StringData>("stale")});
    ASSERT_TRUE(context->apply(m));
    EXPECT_EQ(module_calls(), row.calls);
    // No row lists "stale", so a flag list that was appended to instead of replaced would fail
    // here.
    EXPECT_EQ(flags(*m), row.flags);
    EXPECT_TRUE(m->getData().contains(halvex::data::literals::processing_settings));
    // The white reference is attached to the measurement in every mode, even in raw and dark
    // subtract, where the module is not given it.
    EXPECT_EQ(name_of(m->getWhitePtr().get()), "white");
    EXPECT_EQ(name_of(m->getDistPtr().get()), "dist");
}

// Flag texts follow the order dark, white, white's dark, distance, leaving out what the mode does
// not use. The spectral radiance row has no flag for its own reference because set_all never marks
// that one poor. The lambda turns the row name into the test name suffix, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Pipeline, PipelineMode,
                         ::testing::Values(ModeRow{"raw", mode::Cube_Raw, {"raw dist", "preview"}, {"Poor Distance!"}},
                                           ModeRow{"dark_subtract",
                                                   mode::Cube_DarkSubtract,
                                                   {"ds dark dist", "preview"},
                                                   {"Poor Dark!", "Poor Distance!"}},
                                           ModeRow{
                                               "reflectance",
                                               mode::Cube_Reflectance,
                                               {"ref dark white dark dist", "preview"},
                                               {"Poor Dark!", "Poor White!", "Poor White's dark!", "Poor Distance!"}},
                                           ModeRow{"spectral_radiance",
                                                   mode::Cube_SpectralRadiance,
                                                   {"sprad dark white sprad dist", "preview"},
                                                   {"Poor Dark!", "Poor White!", "Poor Distance!"}}),
                         [](const auto& row) { return std::string(row.param.name); });

// A module that returns without a new cube, none at all or the one the measurement held already, fails the
// processing with the product's name, in every cube mode.
TEST_P(PipelineMode, AModuleThatMakesNoCubeFails)
{
    const auto& row = GetParam();
    set_all(false);
    context->set_arguments(ProcessingArguments(row.capture_mode, false));
    // The switch goes back to true before the first check, and both results are kept in variables
    // until then, so later tests find the product making cubes again.
    makes_cube() = false;
    auto without = of_camera("without");
    auto earlier = of_camera("earlier");
    earlier->addDataElement(halvex::data::literals::cube_name, {std::make_shared<halvex::data::StringData>("old")});
    std::string why;
    const bool without_result = context->apply(without, why);
    const bool earlier_result = context->apply(earlier);
    makes_cube() = true;
    EXPECT_FALSE(without_result);
    EXPECT_FALSE(earlier_result);
    EXPECT_FALSE(without->getData().contains(halvex::data::literals::cube_name));
    const auto errors = halvex::test::texts_at(sink, halvex::common::level::error);
    // The prefix stops before the measurement's name, so it matches the errors of both runs and
    // the count below is 2. Only the first run passed a reason string, hence the full text is
    // compared for "without" alone.
    const std::string expected = std::string("The product 'test' made no ") +
                                 halvex::data::CaptureMode::dict2.at(row.capture_mode) + " cube of measurement '";
    EXPECT_EQ(why, expected + "without'.");  // the caller learns it too
    EXPECT_EQ(std::count_if(errors.begin(), errors.end(),
                            [&](const std::string& text) { return text.find(expected) != std::string::npos; }),
              2)
        << ::testing::PrintToString(errors);
}

// The counterpart of the stale flag check in the mode tests: with no poor reference there is no
// new text to write, so the old item has to be removed or left empty rather than overwritten.
TEST_F(PipelineTest, GoodReferencesLeaveNoStaleFlag)
{
    set_all(false);
    auto m = of_camera("m");
    m->addDataElement(halvex::data::literals::poor_reference_flag_name,
                      {std::make_shared<halvex::data::StringData>("Poor White!")});
    ASSERT_TRUE(context->apply(m));
    EXPECT_TRUE(flags(*m).empty());
}

TEST_F(PipelineTest, PreviewModeWritesNoSettingsAndPreviewsOnlyWhenWanted)
{
    set_all(false);
    // Preview mode calls no cube method, so "preview" is the only record and a missing cube is no
    // failure. The references are attached all the same, as the dark one shows.
    context->set_arguments(ProcessingArguments(mode::Preview, false));
    auto m = of_camera("m");
    ASSERT_TRUE(context->apply(m));
    EXPECT_EQ(module_calls(), std::vector<std::string>{"preview"});
    EXPECT_FALSE(m->getData().contains(halvex::data::literals::processing_settings));
    EXPECT_EQ(name_of(m->getDarkPtr().get()), "dark");

    context->set_preview(false);
    // Without this the "preview" of the first run would still be in the list. With the preview
    // switched off, apply succeeds while calling no module at all.
    module_calls().clear();
    ASSERT_TRUE(context->apply(of_camera("n")));
    EXPECT_TRUE(module_calls().empty());
}

TEST_F(PipelineTest, FlatFieldingIsRefused)
{
    context->set_arguments(ProcessingArguments(mode::Cube_FlatFielding, false));
    auto m = of_camera("m");
    EXPECT_FALSE(context->is_capable(m));
    std::string why;
    EXPECT_FALSE(context->apply(m, why));
    // The caller gets the specific reason, while the log gets only the general error. Exactly one
    // error is expected although is_capable ran first, so the capability check must not log an
    // error of its own.
    EXPECT_EQ(why, "The processing context makes no Cube_FlatFielding cube.");
    EXPECT_TRUE(module_calls().empty());
    EXPECT_FALSE(m->getData().contains(halvex::data::literals::processing_settings));
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::error),
              std::vector<std::string>{"Could not apply processing!"});
}

TEST_F(PipelineTest, ReflectanceNamesEveryMissingReference)
{
    context->set_arguments(ProcessingArguments(mode::Cube_Reflectance, false));
    EXPECT_FALSE(context->is_capable(of_camera("m")));
    std::vector<std::string> texts;
    // Read before apply runs, so only the records of the one is_capable call are compared. rfind
    // with position 0 tests whether the text starts with the phrase.
    for (const auto& text : halvex::test::texts_at(sink, halvex::common::level::debug)) {
        if (text.rfind("cannot perform", 0) == 0) {
            texts.push_back(text);
        }
    }
    // Both gaps are reported in one go instead of stopping at the first. White's dark is not among
    // them because this calibration lacks the capability that requires it; the row
    // reflectance_needing_white_dark covers that case.
    EXPECT_EQ(texts, (std::vector<std::string>{"cannot perform reflectance, no dark set",
                                               "cannot perform reflectance, no white set"}));
    std::string why;
    EXPECT_FALSE(context->apply(of_camera("m"), why));
    EXPECT_EQ(why, "Cube_Reflectance needs references that are not set: dark, white.");
}

TEST_F(PipelineTest, OtherCalibrationIsTakenOverOnlyWithAllowRecalib)
{
    // Keeps the camera's product data but differs in id and calibration date. Raw needs no
    // reference, so the identity alone decides.
    auto m = of_camera("m");
    m->setUniqueFactoryFilename("other-id");
    m->setFactoryCalibrationDate({});
    EXPECT_FALSE(context->apply(m));
    // The second argument is the permission to take the calibration over. The refused measurement
    // is used again, and after success it carries the context's id and date instead of its own.
    context->set_arguments(ProcessingArguments(mode::Cube_Raw, true));
    ASSERT_TRUE(context->apply(m));
    EXPECT_EQ(m->getUniqueFactoryFilename(), "cal-id");
    EXPECT_EQ(m->getFactoryCalibrationDate(),
              std::chrono::time_point_cast<std::chrono::nanoseconds>(halvex::test::TestProduct::date));
}

TEST_F(PipelineTest, ApplyReferencesKeepsTheIdentityWithoutAllowRecalib)
{
    set_all(false);
    auto m = of_camera("m");
    m->setUniqueFactoryFilename("other-id");
    // Only attaches references: no module is called, and a measurement with a foreign id still
    // receives them while its id stays as it was.
    context->apply_references(m);
    EXPECT_EQ(m->getUniqueFactoryFilename(), "other-id");
    EXPECT_EQ(name_of(m->getSpradPtr().get()), "sprad");
    EXPECT_TRUE(module_calls().empty());
}

TEST_F(PipelineTest, SettingsTextIsFixedAtItsFirstUse)
{
    auto first = of_camera("a");
    ASSERT_TRUE(context->apply(first));
    // Changed between two runs of the same context. If the settings text were built anew for each
    // measurement, the second would name this property and differ from the first.
    halvex::common::settings_file::instance("").force_property("measurement_cache_size", "7");
    auto second = of_camera("b");
    ASSERT_TRUE(context->apply(second));
    const auto text = [](const Measurement& m) {
        return dynamic_cast<const halvex::data::StringData&>(
                   *m.getData().at(halvex::data::literals::processing_settings).at(0))
            .get_string();
    };
    EXPECT_EQ(text(*first), text(*second));
    EXPECT_EQ(text(*first).find("measurement_cache_size"), std::string::npos);
}

TEST_F(PipelineTest, ShutDownGlobalPoolRefusalReachesTheCaller)
{
    // Apply depends on the global pool. Once that is joined, the refusal has to come out as an
    // exception and not as a plain false, and it has to come before any module call.
    halvex::common::HalvexThreadPool::globalInstance()->join();
    EXPECT_THROW(context->apply(of_camera("m")), halvex::common::exception_base);
    EXPECT_TRUE(module_calls().empty());
}

TEST_F(PipelineTest, ApplyFromAThreadOfTheGlobalPoolDoesNotDeadlock)
{
    bool processed = false;
    const auto m = of_camera("m");
    // The job occupies a pool thread while apply itself uses the same pool, so waiting there for
    // another free thread could block for good. The result is a plain bool read right afterwards,
    // which requires this call to return only once the job has finished.
    halvex::common::runSingleOnGlobalThreadPool([&] { processed = context->apply(m); }, true);
    EXPECT_TRUE(processed);
    // The "-" stands for the distance reference, which this test never sets.
    EXPECT_EQ(module_calls(), (std::vector<std::string>{"raw -", "preview"}));
}

// The service seed named in the settings, read back through a relative path in the test's working directory.
class PipelineSeedTest : public PipelineTest {
protected:
    static constexpr const char* seed = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
    // The setting holds a relative path, while the file is written under the sandbox's "cwd"
    // directory. It can only be written in the body, since the sandbox belongs to the base class
    // and exists once that is built.
    PipelineSeedTest() : PipelineTest("<property id=\"processing_force_seed_file\" value=\"seed-of-the-test.txt\"/>")
    {
        box.dir().write("cwd/seed-of-the-test.txt", seed);
    }
};

TEST_F(PipelineSeedTest, SettingsTextNeverHoldsTheSeed)
{
    auto m = of_camera("m");
    ASSERT_TRUE(context->apply(m));
    const auto& text = dynamic_cast<const halvex::data::StringData&>(
                           *m->getData().at(halvex::data::literals::processing_settings).at(0))
                           .get_string();
    // The property's name must appear, so leaving the setting out altogether would fail too. Its
    // value must not, neither as the file's content nor as the file's name.
    EXPECT_NE(text.find("processing_force_seed_file"), std::string::npos);
    EXPECT_EQ(text.find(seed), std::string::npos);
    EXPECT_EQ(text.find("seed-of-the-test.txt"), std::string::npos);
}

// Trace lines written by the processing job itself.
class PipelineTraceTest : public PipelineTest {
protected:
    PipelineTraceTest()
        : PipelineTest("<property id=\"measurement_profiling_use_worker\" value=\"false\"/>"
                       "<property id=\"profiling_path\" value=\"trace_\"/>")
    {
    }
};

TEST_F(PipelineTraceTest, EachProcessedMeasurementAppendsOneLine)
{
    // Two ids in one context show that lines are appended to a single file: the run for 8 must
    // neither replace the line of 7 nor open a second file.
    for (const std::uint64_t id : {7, 8}) {
        auto m = of_camera("m");
        m->addDataElement(halvex::common::literals::profiling_data_key,
                          {std::make_shared<halvex::data::ProfileData>("profiling", id)});
        ASSERT_TRUE(context->apply(m));
    }
    // Without a profile there is nothing to trace.
    ASSERT_TRUE(context->apply(of_camera("n")));
    std::vector<std::filesystem::path> traces;
    for (const auto& entry : std::filesystem::directory_iterator(box.cwd())) {
        if (entry.path().filename().string().rfind("trace_", 0) == 0) {
            traces.push_back(entry.path());
        }
    }
    // An ASSERT, because the lines below index the first entry. The count of 2 further down also
    // proves that the measurement without a profile added nothing.
    ASSERT_EQ(traces.size(), 1U);
    EXPECT_EQ(traces[0].extension(), ".csv");
    std::ifstream in(traces[0]);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].rfind("ID;7;enter_ProcessingContext;", 0), 0U) << lines[0];
    EXPECT_EQ(lines[1].rfind("ID;8;enter_ProcessingContext;", 0), 0U) << lines[1];
    EXPECT_NE(lines[1].find(";leave_ProcessingContext;"), std::string::npos) << lines[1];
}

// A clock that advances 153 ms at each reading.
std::chrono::system_clock::time_point stepping_clock()
{
    // Static, so the time carries on from call to call. The reading is taken before the step: the
    // first call returns the start value and the second returns it plus 153 ms.
    static std::chrono::system_clock::time_point time{std::chrono::seconds(1'700'000'000)};
    const auto reading = time;
    time += std::chrono::milliseconds(153);
    return reading;
}

TEST_F(PipelineTest, LogsTheProcessingTime)
{
    // A static hook, so the clock is exchanged for every context and not just this one. The
    // expected 153 ms means the measured span lies between two successive readings; one more
    // reading in between would make it 306.
    ProcessingContext::pimpl::now = &stepping_clock;
    ASSERT_TRUE(context->apply(of_camera("m")));
    const auto debug = halvex::test::texts_at(sink, halvex::common::level::debug);
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "Processing took 153.000000 ms"), 1);
}

// The calibration's "Software" capabilities, the references set and the mode, against is_capable's answer and its
// debug records.
struct CapableRow {
    const char* name;
    const char* software;    // capability elements
    const char* references;  // letters: d dark, w white, s sprad
    mode::CaptureMode capture_mode;
    bool capable;
    std::vector<std::string> texts;
};
// Does not build on PipelineTest, whose calibration has fixed capabilities. Here each row brings
// its own.
class PipelineCapable : public ::testing::TestWithParam<CapableRow> {};

TEST_P(PipelineCapable, AnswersAndNamesWhatIsMissing)
{
    const auto& row = GetParam();
    sandbox box;
    register_product<PipelineProduct>("PIPELINE");
    // The "Software" part comes from the row, while the "Internal" part is fixed so that the
    // references can be set in any row. Distance is left out, as no row uses it.
    const auto calibration = std::make_shared<halvex::factory::Calibration>(
        halvex::test::calibration_document(
            std::string("<operation><mode name=\"Software\">") + row.software +
                "</mode><mode name=\"Internal\"><capability>PROCESSING_SET_WHITE</capability>"
                "<capability>PROCESSING_SET_DARK</capability><capability>PROCESSING_SET_SPRADCALIB</capability>"
                "</mode></operation>",
            "PIPELINE"),
        "", "cal-id", box.root() / "cam", false, std::nullopt, std::nullopt);
    ProcessingContext context(calibration);
    const auto of_camera = [&](const std::string& name) {
        auto m = cube_measurement(box.cwd(), name, 1);
        m->setUniqueFactoryFilename("cal-id");
        m->setProductData(std::make_shared<halvex::data::ProductData>("Cam", "42"));
        m->setFactoryCalibrationDate(
            std::chrono::time_point_cast<std::chrono::nanoseconds>(halvex::test::TestProduct::date));
        return m;
    };
    const std::string references = row.references;
    if (references.find('d') != std::string::npos) {
        ASSERT_TRUE(context.set_dark(of_camera("dark")));
    }
    if (references.find('w') != std::string::npos) {
        ASSERT_TRUE(context.set_white(of_camera("white")));
    }
    if (references.find('s') != std::string::npos) {
        ASSERT_TRUE(context.set_sprad(of_camera("sprad")));
    }
    // Created only after the references are set, so what setting them logs stays out of the
    // comparison.
    halvex::test::scoped_recording_sink sink;
    // The mode is passed with the call, so no set_arguments is needed.
    EXPECT_EQ(context.is_capable(of_camera("m"), ProcessingArguments(row.capture_mode, false)), row.capable);
    std::vector<std::string> texts;
    for (const auto& text : halvex::test::texts_at(sink, halvex::common::level::debug)) {
        // Missing references are reported with a leading "cannot perform", missing capabilities
        // with "not possible" somewhere in the text. Other debug records are dropped, so a row may
        // expect false with no text, as flat_fielding does.
        if (text.rfind("cannot perform", 0) == 0 || text.find("not possible") != std::string::npos) {
            texts.push_back(text);
        }
    }
    EXPECT_EQ(texts, row.texts);
}

// Turns the bare code into a string literal and joins it with the literals around it. Two uses
// side by side therefore form one string with two capability elements.
#define HALVEX_CAP(code) "<capability>" #code "</capability>"
// Failing rows other than flat_fielding lack exactly one thing and expect exactly one text,
// compared word for word. A missing capability is not made up for by references:
// raw_without_capability has dark, white and sprad set and still fails. Spectral radiance passes
// with its own reference alone, and preview needs neither capability nor reference.
INSTANTIATE_TEST_SUITE_P(
    Modes, PipelineCapable,
    ::testing::Values(
        CapableRow{"raw", HALVEX_CAP(PROCESSING_CUBE_RAW), "", mode::Cube_Raw, true, {}},
        CapableRow{"raw_without_capability",
                   HALVEX_CAP(PROCESSING_CUBE_REF),
                   "dws",
                   mode::Cube_Raw,
                   false,
                   {"RAW not possible, capability not set"}},
        CapableRow{"dark_subtract", HALVEX_CAP(PROCESSING_CUBE_DARKSUBTRACT), "d", mode::Cube_DarkSubtract, true, {}},
        CapableRow{"dark_subtract_without_dark",
                   HALVEX_CAP(PROCESSING_CUBE_DARKSUBTRACT),
                   "ws",
                   mode::Cube_DarkSubtract,
                   false,
                   {"cannot perform dark subtract, no dark set"}},
        CapableRow{"dark_subtract_without_capability",
                   HALVEX_CAP(PROCESSING_CUBE_RAW),
                   "d",
                   mode::Cube_DarkSubtract,
                   false,
                   {"Dark Subtract not possible, capability not set"}},
        CapableRow{"reflectance", HALVEX_CAP(PROCESSING_CUBE_REF), "dw", mode::Cube_Reflectance, true, {}},
        CapableRow{"reflectance_without_white",
                   HALVEX_CAP(PROCESSING_CUBE_REF),
                   "d",
                   mode::Cube_Reflectance,
                   false,
                   {"cannot perform reflectance, no white set"}},
        CapableRow{"reflectance_needing_white_dark",
                   HALVEX_CAP(PROCESSING_CUBE_REF) HALVEX_CAP(PROCESSING_REQUIRE_WHITEDARK_REFLECTANCE),
                   "dw",
                   mode::Cube_Reflectance,
                   false,
                   {"cannot perform reflectance, no white's dark set"}},
        CapableRow{"reflectance_without_capability",
                   HALVEX_CAP(PROCESSING_CUBE_RAW),
                   "dw",
                   mode::Cube_Reflectance,
                   false,
                   {"Reflectance not possible, capability not set"}},
        CapableRow{"spectral_radiance",
                   HALVEX_CAP(PROCESSING_CUBE_SPECTRALRADIANCE),
                   "s",
                   mode::Cube_SpectralRadiance,
                   true,
                   {}},
        CapableRow{"spectral_radiance_without_sprad",
                   HALVEX_CAP(PROCESSING_CUBE_SPECTRALRADIANCE),
                   "dw",
                   mode::Cube_SpectralRadiance,
                   false,
                   {"cannot perform spectal radiance, no sprad set"}},
        CapableRow{"spectral_radiance_without_capability",
                   HALVEX_CAP(PROCESSING_CUBE_REF),
                   "dws",
                   mode::Cube_SpectralRadiance,
                   false,
                   {"SpRad not possible, capability not set"}},
        CapableRow{"preview", "", "", mode::Preview, true, {}},
        CapableRow{"flat_fielding", HALVEX_CAP(PROCESSING_CUBE_RAW), "dws", mode::Cube_FlatFielding, false, {}}),
    [](const auto& row) { return std::string(row.param.name); });
#undef HALVEX_CAP

// The service override switched on with the seed in the test's working directory, at a fixed "now".
class PipelineOverrideTest : public PipelineTest {
protected:
    static constexpr const char* seed = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
    // Fixed, so that the code's validity does not depend on when the test runs.
    static constexpr std::uint64_t now_s = 1'700'000'010;
    PipelineOverrideTest() : PipelineTest("<property id=\"processing_force_seed_file\" value=\"seed.txt\"/>")
    {
        box.dir().write("cwd/seed.txt", seed);
    }
    static bool unlock()
    {
        // The code is computed for the same instant that the injected clock reports, so both sides
        // agree. The function is static and takes no context: it affects contexts that already
        // exist as well as those built later.
        return ProcessingContext::unlock_force(halvex::common::oath(seed, 0).get(now_s), [] { return now_s; });
    }
    std::shared_ptr<Measurement> of_other_camera(const std::string& name)
    {
        auto m = of_camera(name);
        // Id, product data and calibration date are all changed, so none of the values that
        // of_camera sets still ties the measurement to the context's camera.
        m->setUniqueFactoryFilename("other-id");
        m->setProductData(std::make_shared<halvex::data::ProductData>("Other", "7"));
        m->setFactoryCalibrationDate({});
        return m;
    }
};

TEST_F(PipelineOverrideTest, ProcessesOtherCamerasAndTakesOverTheirIdentity)
{
    // Refused while the override is off, which shows that the later success comes from unlocking.
    // The context was built before that and is not rebuilt, so apply looks at the override when it
    // runs.
    EXPECT_FALSE(context->apply(of_other_camera("before")));
    ASSERT_TRUE(unlock());
    auto m = of_other_camera("m");
    ASSERT_TRUE(context->apply(m));
    EXPECT_EQ(m->getUniqueFactoryFilename(), "cal-id");
    EXPECT_EQ(m->getProductData()->serial_number(), calibration->getProductData()->serial_number());
    const auto warnings = halvex::test::texts_at(sink, halvex::common::level::warning);
    // Counted exactly: the refused run must not log the warning, and the forced one logs it once.
    EXPECT_EQ(std::count(warnings.begin(), warnings.end(),
                         "Processing Context: overwriting ID and product data due to FORCE option."),
              1);
}

TEST_F(PipelineOverrideTest, SlotsMadeWhileOnAcceptReferencesOfOtherCameras)
{
    write_reference(box.cwd(), "named", 4);
    // Builds a new measurement for each lookup, so the refused first attempt cannot leave anything
    // behind that the second would see.
    const auto naming = [&] {
        auto m = of_other_camera("m");
        m->addDataElement(halvex::data::literals::dark_ref_name, {file_ref("named", "")});
        return m;
    };
    EXPECT_EQ(context->get_dark(naming()), nullptr);
    ASSERT_TRUE(unlock());
    // Built after unlocking, since the slots take their way of validating when they are made. The
    // value 4 is the one written to the file, so the reference was really loaded, and the "noop
    // validation" record shows which check let it through.
    ProcessingContext later(calibration);
    EXPECT_EQ(raw_value(later.get_dark(naming())), 4);
    const auto debug = halvex::test::texts_at(sink, halvex::common::level::debug);
    EXPECT_NE(std::find(debug.begin(), debug.end(), "noop validation"), debug.end());
}

}  // namespace
