/*
 * Exercises ProcessingContext through its reference slots: which references a setter takes, what
 * text a refusal gives, when the reference fingerprint counts up and in which order references are
 * prepared. ContextTest builds calibrations for RecordingProduct, whose processCalibration logs
 * each request in the process-wide Preparations object and then answers or throws as its flags
 * say. Tests set those flags, call a setter and read back the slot, the fingerprint and the log.
 * Further tests cover spectral radiance loaded during construction, and the static unlock codes,
 * which run against a seed file and a clock the fixture controls.
 */
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/one_time_code.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/processing/processing_context.hpp>

#include "factory_test_support.hpp"
#include "reference_fixtures.hpp"

namespace {
using halvex::data::Measurement;
using halvex::processing::ProcessingArguments;
using halvex::processing::ProcessingContext;
using namespace halvex::processing::testing;

// What the recording module was asked to prepare, in order: "<type> <name>".
struct Preparations {
    // Guards calls while preparations append to it; the two flags are atomic so that they can be
    // switched without taking it.
    std::mutex mutex;
    std::vector<std::string> calls;
    std::atomic<bool> answer{true};
    std::atomic<bool> fail{false};  // throw instead of answering
};
// A function-local static gives one object per process, created on first use, so the flags and the
// log outlive a single fixture.
Preparations& preparations()
{
    static Preparations p;
    return p;
}

class RecordingProduct : public halvex::test::TestProduct {
public:
    // The request is logged before the flags are looked at, so refused and throwing preparations
    // appear in calls too. The lock is a scoped one and is freed when the exception leaves, which
    // lets another thread prepare afterwards.
    bool processCalibration(std::shared_ptr<Measurement>& m, halvex::data::CalibrationType::CalibrationType type,
                            const Measurement*) const override
    {
        std::scoped_lock lock(preparations().mutex);
        preparations().calls.push_back(std::to_string(static_cast<int>(type)) + " " + m->getName());
        if (preparations().fail) {
            throw halvex::common::exception_invalid_state(halvex::translate("module failed"), 1);
        }
        return preparations().answer.load();
    }
};

class ContextTest : public ::testing::Test {
protected:
    sandbox box;
    // The last part names the calibration itself; its parent folder is where ContextSprad puts the
    // spectral radiance file.
    std::filesystem::path calibration_path = box.root() / "calibrations" / "cam";

    // The name must equal the one in the calibration documents built below, since that is how a
    // calibration reaches the recording module.
    ContextTest() { register_product<RecordingProduct>("RECORDER"); }

    // A calibration whose "Internal" mode lists `capabilities` (names, space separated tags built here).
    std::shared_ptr<halvex::factory::Calibration> calibration(const std::vector<std::string>& capabilities)
    {
        std::string mode = "<operation><mode name=\"Internal\">";
        for (const auto& capability : capabilities) {
            mode += "<capability>" + capability + "</capability>";
        }
        mode += "</mode></operation>";
        // Only the capability list varies between calls; id, path and product name stay the same,
        // so two calibrations from here count as the same one when a reference is compared.
        return std::make_shared<halvex::factory::Calibration>(halvex::test::calibration_document(mode, "RECORDER"), "",
                                                              "cal-id", calibration_path, false, std::nullopt,
                                                              std::nullopt);
    }
    // A reference taken with this fixture's calibration, as a slot takes it.
    std::shared_ptr<Measurement> own(const std::string& name, std::uint16_t value)
    {
        // An empty capability list will do, because the reference needs just the identity, which
        // the context under test shares.
        return taken_with(*calibration({}), cube_measurement(box.cwd(), name, value));
    }
};

TEST_F(ContextTest, StartsWithRawArgumentsPreviewAndNoChanges)
{
    ProcessingContext context(calibration({}));
    const auto arguments = context.get_arguments();
    EXPECT_EQ(arguments->get_capture_mode(), halvex::data::CaptureMode::Cube_Raw);
    EXPECT_FALSE(arguments->get_allow_recalib());
    EXPECT_TRUE(context.get_preview());
    EXPECT_EQ(context.get_ref_fingerprint(), 0U);
    EXPECT_EQ(context.get_calib_id(), "cal-id");

    context.set_arguments(ProcessingArguments(halvex::data::CaptureMode::Cube_Reflectance, true));
    // The pointer fetched earlier still shows the old mode: set_arguments replaces the arguments
    // and leaves those already handed out untouched.
    EXPECT_EQ(arguments->get_capture_mode(), halvex::data::CaptureMode::Cube_Raw);
    EXPECT_EQ(context.get_arguments()->get_capture_mode(), halvex::data::CaptureMode::Cube_Reflectance);
    context.set_preview(false);
    EXPECT_FALSE(context.get_preview());
}

// Each setter against the capability it needs in "Internal".
struct SetterRow {
    const char* name;
    // The setters are overloaded, and this member's type selects the form without a reason text.
    bool (ProcessingContext::*set)(ProcessingContext::mesu_ptr);
    bool (ProcessingContext::*has)() const;
    std::string capability;
    bool present;
};
// ContextTest already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface and not TestWithParam, which would bring in a second Test base.
class ContextSetter : public ContextTest, public ::testing::WithParamInterface<SetterRow> {};

TEST_P(ContextSetter, NeedsItsInternalCapability)
{
    const auto& row = GetParam();
    // The refused case lists some other capability, so the refusal comes from the one that is
    // absent and not from an empty mode.
    ProcessingContext context(calibration(row.present ? std::vector<std::string>{row.capability}
                                                      : std::vector<std::string>{"PROCESSING_CUBE_RAW"}));
    const auto reference = own("reference", 3);
    EXPECT_EQ((context.*row.set)(reference), row.present);
    EXPECT_EQ((context.*row.has)(), row.present);
    // A setter that lacks its capability returns before counting, so the fingerprint stays 0.
    EXPECT_EQ(context.get_ref_fingerprint(), row.present ? 1U : 0U);

    // A refusal by the module still counts.
    preparations().answer = false;
    EXPECT_FALSE((context.*row.set)(reference));
    // With the capability both calls count, first the accepted one and then the refused one,
    // giving 2. Without it neither call gets that far.
    EXPECT_EQ(context.get_ref_fingerprint(), row.present ? 2U : 0U);
}

// Every slot comes once with and once without its capability. The white's dark has none of its own
// and depends on PROCESSING_SET_DARK, like the dark.
INSTANTIATE_TEST_SUITE_P(
    Context, ContextSetter,
    ::testing::Values(
        SetterRow{"white", &ProcessingContext::set_white, &ProcessingContext::has_white, "PROCESSING_SET_WHITE", true},
        SetterRow{"white_missing", &ProcessingContext::set_white, &ProcessingContext::has_white, "PROCESSING_SET_WHITE",
                  false},
        SetterRow{"dark", &ProcessingContext::set_dark, &ProcessingContext::has_dark, "PROCESSING_SET_DARK", true},
        SetterRow{"dark_missing", &ProcessingContext::set_dark, &ProcessingContext::has_dark, "PROCESSING_SET_DARK",
                  false},
        SetterRow{"white_dark", &ProcessingContext::set_whiteDark, &ProcessingContext::has_whiteDark,
                  "PROCESSING_SET_DARK", true},
        SetterRow{"white_dark_missing", &ProcessingContext::set_whiteDark, &ProcessingContext::has_whiteDark,
                  "PROCESSING_SET_DARK", false},
        SetterRow{"sprad", &ProcessingContext::set_sprad, &ProcessingContext::has_sprad, "PROCESSING_SET_SPRADCALIB",
                  true},
        SetterRow{"sprad_missing", &ProcessingContext::set_sprad, &ProcessingContext::has_sprad,
                  "PROCESSING_SET_SPRADCALIB", false},
        SetterRow{"distance", &ProcessingContext::set_distance_calib, &ProcessingContext::has_distance_calib,
                  "PROCESSING_SET_DISTANCECALIB", true},
        SetterRow{"distance_missing", &ProcessingContext::set_distance_calib, &ProcessingContext::has_distance_calib,
                  "PROCESSING_SET_DISTANCECALIB", false}),
    [](const auto& row) { return std::string(row.param.name); });

// Each setter's refusal tells why: the capability the calibration's mode Internal lacks, naming the product, or
// the module's refusal of the measurement for the slot. An accepted reference leaves the text alone.
struct SetterReasonRow {
    const char* name;
    // Selects the overload that also writes the reason for a refusal into the string.
    bool (ProcessingContext::*set)(ProcessingContext::mesu_ptr, std::string&);
    std::string capability;
    // The word for the slot as it appears in the text about the absent capability.
    std::string kind;
    std::string refusal;
};
class ContextSetterReason : public ContextTest, public ::testing::WithParamInterface<SetterReasonRow> {};

TEST_P(ContextSetterReason, TellsWhyItRefused)
{
    const auto& row = GetParam();
    const auto reference = own("reference", 3);
    std::string why;
    // The first refusal comes from a temporary context without the capability, so the text must be
    // the one built from kind and capability.
    EXPECT_FALSE((ProcessingContext(calibration({"PROCESSING_CUBE_RAW"})).*row.set)(reference, why));
    EXPECT_EQ(why, "The product 'test' takes no " + row.kind +
                       " reference: its calibration's mode Internal does not "
                       "list " +
                       row.capability + ".");

    // This context has the capability, so the refusal now comes from the module's answer and the
    // text changes to the slot's own.
    ProcessingContext context(calibration({row.capability}));
    preparations().answer = false;
    EXPECT_FALSE((context.*row.set)(reference, why));
    preparations().answer = true;
    EXPECT_EQ(why, row.refusal);
    // A marker value shows that success neither clears nor overwrites the caller's string.
    why = "kept";
    EXPECT_TRUE((context.*row.set)(reference, why));
    EXPECT_EQ(why, "kept");
}

const std::string dark_refusal = "This measurement cannot be used for dark reference in calibration.";
// Dark and white's dark share one module refusal because the module prepares both as the same
// calibration type, though their capability texts name them differently.
INSTANTIATE_TEST_SUITE_P(
    Context, ContextSetterReason,
    ::testing::Values(
        SetterReasonRow{"white", &ProcessingContext::set_white, "PROCESSING_SET_WHITE", "white",
                        "This measurement cannot be used for white reference in calibration."},
        SetterReasonRow{"dark", &ProcessingContext::set_dark, "PROCESSING_SET_DARK", "dark", dark_refusal},
        SetterReasonRow{"white_dark", &ProcessingContext::set_whiteDark, "PROCESSING_SET_DARK", "white's dark",
                        dark_refusal},
        SetterReasonRow{"sprad", &ProcessingContext::set_sprad, "PROCESSING_SET_SPRADCALIB", "spectral radiance",
                        "This measurement cannot be used for spectral radiance reference in calibration."},
        SetterReasonRow{"distance", &ProcessingContext::set_distance_calib, "PROCESSING_SET_DISTANCECALIB", "distance",
                        "this measurement cannot be used as distance reference in calibration."}),
    [](const auto& row) { return std::string(row.param.name); });

// A reference must come from the context's camera and calibration, by the rules the slots match references to
// measurements with; a refused one never reaches the module, and still counts.
struct ForeignRow {
    const char* name;
    bool (ProcessingContext::*set)(ProcessingContext::mesu_ptr, std::string&);
    bool (ProcessingContext::*has)() const;
    std::function<void(Measurement&)> differ;  // how the reference differs from the calibration's identity
    // Goes into the context's arguments and decides whether a differing calibration id alone is
    // enough to refuse.
    bool allow_recalib;
    std::string why;  // empty: taken
};
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name; otherwise
// it would dump the struct's bytes.
void PrintTo(const ForeignRow& row, std::ostream* out)
{
    *out << row.name;
}
class ContextForeignReference : public ContextTest, public ::testing::WithParamInterface<ForeignRow> {};

TEST_P(ContextForeignReference, IsRefusedBeforeTheModuleSeesIt)
{
    const auto& row = GetParam();
    ProcessingContext context(calibration(
        {"PROCESSING_SET_WHITE", "PROCESSING_SET_DARK", "PROCESSING_SET_SPRADCALIB", "PROCESSING_SET_DISTANCECALIB"}));
    // Must come before the setter call, since the identity check reads the recalibration flag from
    // the current arguments.
    context.set_arguments(ProcessingArguments(halvex::data::CaptureMode::Cube_Raw, row.allow_recalib));
    auto reference = own("reference", 3);
    row.differ(*reference);
    // Clearing the log leaves just the request, if there is one, that the setter below causes.
    preparations().calls.clear();
    std::string why;
    EXPECT_EQ((context.*row.set)(reference, why), row.why.empty());
    EXPECT_EQ(why, row.why);
    EXPECT_EQ((context.*row.has)(), row.why.empty());
    EXPECT_EQ(preparations().calls.size(), row.why.empty() ? 1U : 0U);
    // Taken or refused, the call raises the fingerprint from 0 to 1, unlike a refusal for an
    // absent capability.
    EXPECT_EQ(context.get_ref_fingerprint(), 1U);
}

void other_id(Measurement& m)
{
    m.setUniqueFactoryFilename("other-id");
}
void no_id(Measurement& m)
{
    m.setUniqueFactoryFilename("");
}
void other_serial(Measurement& m)
{
    m.setProductData(std::make_shared<halvex::data::ProductData>("Cam", "43"));
}
// 48 hours is twice the 24 that the spectral radiance check allows between the calibration dates.
void two_days_later(Measurement& m)
{
    m.setFactoryCalibrationDate(m.getFactoryCalibrationDate() + std::chrono::hours(48));
}
// Joins several changes into one function that fits the row's differ field. The comma fold applies
// them from left to right, and all<> does nothing, which is why the parameter may go unused.
template <auto... Changes>
void all([[maybe_unused]] Measurement& m)
{
    (Changes(m), ...);
}

const std::string not_ours = "Factory calibration not compatible with measurement! ";
const std::string other_id_why = "Measurement's calibration ID is 'other-id'. Calibration's ID is 'cal-id'.";
const std::string other_serial_why = "Measurement's serial number is '43'. Calibration's serial number '42'.";
// When id and serial number both differ, the id is reported, as in white_of_another_camera. With
// recalibration allowed, or with no id in the measurement, the same reference is judged by its
// serial number and the text changes accordingly. Spectral radiance skips the id altogether: an
// "other-id" reference is taken until its date or serial number differs as well.
INSTANTIATE_TEST_SUITE_P(
    Context, ContextForeignReference,
    ::testing::Values(
        ForeignRow{"own", &ProcessingContext::set_dark, &ProcessingContext::has_dark, all<>, false, ""},
        ForeignRow{"dark_of_another_calibration", &ProcessingContext::set_dark, &ProcessingContext::has_dark, other_id,
                   false, not_ours + other_id_why},
        ForeignRow{"white_of_another_camera", &ProcessingContext::set_white, &ProcessingContext::has_white,
                   all<other_id, other_serial>, false, not_ours + other_id_why},
        ForeignRow{"white_dark_without_id_of_another_camera", &ProcessingContext::set_whiteDark,
                   &ProcessingContext::has_whiteDark, all<no_id, other_serial>, false, not_ours + other_serial_why},
        ForeignRow{"distance_without_any_identity", &ProcessingContext::set_distance_calib,
                   &ProcessingContext::has_distance_calib,
                   [](Measurement& m) {
                       // With neither id nor product data the serial number reads as empty, which
                       // counts as a mismatch with '42' and not as unknown.
                       no_id(m);
                       m.setProductData(nullptr);
                   },
                   false, not_ours + "Measurement's serial number is ''. Calibration's serial number '42'."},
        // Without an id only the serial number is compared, never the date.
        ForeignRow{"dark_without_id_of_this_camera", &ProcessingContext::set_dark, &ProcessingContext::has_dark,
                   all<no_id, two_days_later>, false, ""},
        // A measurement of another calibration may be taken over: then the camera decides.
        ForeignRow{"white_of_an_earlier_calibration_taken_over", &ProcessingContext::set_white,
                   &ProcessingContext::has_white, all<other_id, two_days_later>, true, ""},
        ForeignRow{"white_of_another_camera_taken_over", &ProcessingContext::set_white, &ProcessingContext::has_white,
                   all<other_id, other_serial>, true, not_ours + other_serial_why},
        // Spectral radiance is not compared by id: by serial number and date.
        ForeignRow{"sprad_of_another_calibration_file", &ProcessingContext::set_sprad, &ProcessingContext::has_sprad,
                   other_id, false, ""},
        ForeignRow{"sprad_of_another_factory_calibration", &ProcessingContext::set_sprad, &ProcessingContext::has_sprad,
                   all<other_id, two_days_later>, false,
                   not_ours + "The factory calibration dates lie 48 hours apart, more than 24."},
        ForeignRow{"sprad_of_another_camera", &ProcessingContext::set_sprad, &ProcessingContext::has_sprad,
                   all<other_id, other_serial>, false, not_ours + other_serial_why}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ContextTest, ClearingCountsAndTouchesOnlyItsSlot)
{
    ProcessingContext context(calibration({"PROCESSING_SET_WHITE", "PROCESSING_SET_DARK"}));
    // The dark slot is empty at this point, yet clearing it counts.
    context.clear_dark();
    EXPECT_EQ(context.get_ref_fingerprint(), 1U);
    ASSERT_TRUE(context.set_white(own("white", 200)));
    ASSERT_TRUE(context.set_whiteDark(own("dark", 10)));
    context.clear_whiteDark();
    EXPECT_FALSE(context.has_whiteDark());
    EXPECT_TRUE(context.has_white());
    // One for clear_dark, one for each of the two setters and one for clear_whiteDark make 4.
    EXPECT_EQ(context.get_ref_fingerprint(), 4U);
}

TEST_F(ContextTest, NewReferenceIsRenamedAlsoWhenRefused)
{
    preparations().answer = false;
    ProcessingContext context(calibration({"PROCESSING_SET_WHITE"}));
    const auto reference = own("white", 200);
    EXPECT_FALSE(context.set_white(reference));
    ASSERT_EQ(preparations().calls.size(), 1U);
    // The leading 1 is the numeric calibration type of a white. The name has no "__" ending here,
    // while the stored reference further down has one.
    EXPECT_EQ(preparations().calls[0], "1 white");
    EXPECT_EQ(reference->getName(), "white");  // the caller's measurement keeps its name

    preparations().answer = true;
    ASSERT_TRUE(context.set_white(reference));
    const auto stored = context.get_white(nullptr);
    // rfind with position 0 can match only at the start, so this is a prefix test; the next check
    // makes sure something follows the prefix.
    EXPECT_EQ(stored->getName().rfind("white__", 0), 0U);
    EXPECT_GT(stored->getName().size(), std::string("white__").size());
    EXPECT_EQ(stored->getContainingFolderPath(), "Calibration");
}

TEST_F(ContextTest, ThrowingPreparationReachesTheCallerAndReleasesTheLock)
{
    ProcessingContext context(calibration({"PROCESSING_SET_WHITE", "PROCESSING_SET_DARK"}));
    preparations().fail = true;
    EXPECT_THROW(context.set_white(own("white", 1)), halvex::common::exception_invalid_state);
    // The slot must stay empty when the preparation throws, as if the reference had never been
    // given.
    EXPECT_FALSE(context.has_white());
    preparations().fail = false;
    // Another thread can prepare: the context's lock was released on the way out.
    auto other = std::async(std::launch::async, [&] { return context.set_dark(own("d", 1)); });
    // A separate thread is used because a lock that its owner may take again would let this one
    // through even if it were still held. launch::async matters too: a deferred task would never
    // report ready here.
    ASSERT_EQ(other.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(other.get());
}

TEST_F(ContextTest, NewDistanceCalibrationPreparesTheOthersAgainInOrder)
{
    ProcessingContext context(calibration(
        {"PROCESSING_SET_WHITE", "PROCESSING_SET_DARK", "PROCESSING_SET_SPRADCALIB", "PROCESSING_SET_DISTANCECALIB"}));
    // Set in an order unlike the expected one, so the sequence checked below cannot simply be the
    // order of arrival.
    ASSERT_TRUE(context.set_sprad(own("s", 1)));
    ASSERT_TRUE(context.set_whiteDark(own("wd", 1)));
    ASSERT_TRUE(context.set_dark(own("d", 1)));
    ASSERT_TRUE(context.set_white(own("w", 1)));
    preparations().calls.clear();
    ASSERT_TRUE(context.set_distance_calib(own("dist", 1)));
    std::vector<std::string> kinds;
    for (const auto& call : preparations().calls) {
        // Keeps the type number, the space and three letters of the name, so "1 white__" and
        // whatever follows becomes "1 whi". The changing end of a stored name drops out.
        kinds.push_back(call.substr(0, call.find(' ')) + call.substr(call.find(' '), 4));
    }
    // The new distance comes first, then white, both darks and spectral radiance. The two darks
    // share type 0 and the same letters, so their order between themselves is not checked.
    EXPECT_EQ(kinds, (std::vector<std::string>{"3 dis", "1 whi", "0 dar", "0 dar", "2 spr"}));
    // Five setter calls count five; the four repeated preparations add nothing.
    EXPECT_EQ(context.get_ref_fingerprint(), 5U);
}

// "SpRad.qv3" beside the calibration, set when "Internal" lists spectral radiance.
struct SpradRow {
    const char* name;
    bool capability;
    enum {
        none,
        valid,
        damaged
    } file;
    bool has_sprad;
    // An absent file is merely logged as an error, and the context is still built.
    bool error_record;
    bool throws;
};
class ContextSprad : public ContextTest, public ::testing::WithParamInterface<SpradRow> {};

TEST_P(ContextSprad, LoadsTheCalibrationsSpectralRadiance)
{
    const auto& row = GetParam();
    if (row.file == SpradRow::valid) {
        write_reference(calibration_path.parent_path(), "SpRad", 5);
    } else if (row.file == SpradRow::damaged) {
        box.dir().write("calibrations/SpRad.qv3", "damaged");
    }
    halvex::test::scoped_recording_sink sink;
    const auto calib = calibration(row.capability ? std::vector<std::string>{"PROCESSING_CUBE_SPECTRALRADIANCE"}
                                                  : std::vector<std::string>{"PROCESSING_CUBE_RAW"});
    if (row.throws) {
        // The braces are needed: with parentheses the statement would declare a new variable
        // called calib instead of constructing a context from it.
        EXPECT_THROW(ProcessingContext{calib}, halvex::common::exception_base);
        return;
    }
    ProcessingContext context(calib);
    EXPECT_EQ(context.has_sprad(), row.has_sprad);
    // A reference loaded during construction does not count as a change.
    EXPECT_EQ(context.get_ref_fingerprint(), 0U);
    const auto errors = halvex::test::texts_at(sink, halvex::common::level::error);
    EXPECT_EQ(errors, row.error_record ? std::vector<std::string>{"Could not load SPrad when creating "
                                                                  "ProcessingContext. File not found."}
                                       : std::vector<std::string>{});
}

// The first row has a valid file but no capability, so the file is left alone and nothing is
// logged. Absent and damaged files part ways: the former gives an error record and an empty slot,
// the latter makes the constructor throw.
INSTANTIATE_TEST_SUITE_P(Context, ContextSprad,
                         ::testing::Values(SpradRow{"without_capability", false, SpradRow::valid, false, false, false},
                                           SpradRow{"without_file", true, SpradRow::none, false, true, false},
                                           SpradRow{"valid", true, SpradRow::valid, true, false, false},
                                           SpradRow{"damaged", true, SpradRow::damaged, false, false, true}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ContextTest, GetWithoutMeasurementGivesOnlyTheExplicitReference)
{
    ProcessingContext context(calibration({"PROCESSING_SET_DARK"}));
    write_reference(box.cwd(), "named", 4);
    auto m = cube_measurement(box.cwd(), "m", 1);
    m->setUniqueFactoryFilename("cal-id");
    m->addDataElement(halvex::data::literals::dark_ref_name, {file_ref("named", "")});
    // With no measurement passed in there is no reference name to follow, so the file "named" is
    // not picked up although it exists.
    EXPECT_EQ(context.get_dark(nullptr), nullptr);
    EXPECT_FALSE(context.has_dark());
    ASSERT_TRUE(context.set_dark(own("explicit", 9)));
    // 9 is the value of the explicit reference; 4 would mean the file had been read.
    EXPECT_EQ(raw_value(context.get_dark(nullptr)), 9);
}

TEST(ContextUnlock, CodeZeroChangesNothingAndLogsNothing)
{
    const sandbox box;
    halvex::test::scoped_recording_sink sink;
    EXPECT_FALSE(ProcessingContext::unlock_force(0));
    EXPECT_TRUE(sink.texts().empty());
    // No seed configured: every other code is refused.
    EXPECT_FALSE(ProcessingContext::unlock_force(123456));
    EXPECT_FALSE(ProcessingContext::is_unlocked());
    // A single record for two calls: it belongs to the second code, as the zero left none.
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::error),
              std::vector<std::string>{"ProcessingContext invalid command"});
}

// The service override with a seed file, at a fixed "now".
class ContextUnlockWithSeed : public ::testing::Test {
protected:
    // A multiple of 30, so the offsets below, counted in steps of 30 seconds, all fall on the
    // start of a step. Being static, it can be read by the captureless clock and moved by a test.
    static inline std::uint64_t now_s = 1'700'000'010;
    static constexpr const char* seed = "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP";
    halvex::test::temp_directory dir;
    halvex::common::seconds_clock clock = [] { return now_s; };

    ContextUnlockWithSeed()
    {
        // The seed file is written first because its path goes into the settings document, and the
        // settings instance is pointed at that folder before any test asks for an unlock.
        const auto seed_file = dir.write("seed.txt", seed);
        dir.write("settings/core.settings",
                  halvex::test::settings_document("<property id=\"processing_force_seed_file\" value=\"" +
                                                  seed_file.string() + "\"/>"));
        halvex::common::settings_file::instance((dir.path() / "settings").string());
    }
    static std::uint32_t code_at(std::int64_t offset_s)
    {
        // The sum is done in signed arithmetic so that negative offsets reach into the past, then
        // converted back for the code generator.
        return halvex::common::oath(seed, 0).get(
            static_cast<std::uint64_t>(static_cast<std::int64_t>(now_s) + offset_s));
    }
    // Starts at 1 because code 0 is handled apart and would not count as a refusal. With three
    // codes to avoid, the search ends at 4 at the latest.
    static std::uint32_t wrong_code()
    {
        std::uint32_t code = 1;
        while (code == code_at(60) || code == code_at(30) || code == code_at(0)) {
            ++code;
        }
        return code;
    }
};

TEST_F(ContextUnlockWithSeed, AcceptsFromTwoStepsAheadAndAWrongCodeSwitchesOff)
{
    halvex::test::scoped_recording_sink sink;
    EXPECT_TRUE(ProcessingContext::unlock_force(code_at(60), clock));
    EXPECT_TRUE(ProcessingContext::unlock_force(code_at(0), clock));
    EXPECT_TRUE(ProcessingContext::is_unlocked());
    // 2882 steps back is one too many: the code is refused, and the unlock granted before is
    // withdrawn as well.
    EXPECT_FALSE(ProcessingContext::unlock_force(code_at(-2882 * 30), clock));
    EXPECT_FALSE(ProcessingContext::is_unlocked());
    // 2881 steps, or 86430 seconds, is the oldest code still taken: one day plus one step.
    EXPECT_TRUE(ProcessingContext::unlock_force(code_at(-2881 * 30), clock));
    EXPECT_FALSE(ProcessingContext::unlock_force(wrong_code(), clock));
    EXPECT_FALSE(ProcessingContext::is_unlocked());
    // Three codes were accepted above, at offsets of 60, 0 and -2881 * 30 seconds, and the
    // warnings match that number.
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::warning).size(), 3U);
    for (const auto& text : sink.texts()) {
        // The seed must not show up in any record, whatever its level.
        EXPECT_EQ(text.find(seed), std::string::npos);
    }
}

TEST_F(ContextUnlockWithSeed, FiveRefusalsLockTheRightCodeOutForAMinute)
{
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(ProcessingContext::unlock_force(wrong_code(), clock));
    }
    // The code is right for the current time, but after five refusals it is turned down too.
    EXPECT_FALSE(ProcessingContext::unlock_force(code_at(0), clock));
    // Moving the clock ends the lockout without waiting. code_at reads the same variable, so the
    // next line uses the code of the new time.
    now_s += 60;
    EXPECT_TRUE(ProcessingContext::unlock_force(code_at(0), clock));
}

}  // namespace
