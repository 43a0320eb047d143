/*
 * Checks when a measurement is accepted as belonging to a calibration or to a reference
 * measurement. Each row of the table sets the measurement's calibration ID, serial number and
 * factory date against a fixed other party, and picks the arguments for the comparison. The test
 * then checks three results of one verify call: the answer, the reason written to a string, and
 * the log records. Reason and records are both derived from the row's list of texts, so the two
 * can't drift apart unnoticed.
 */
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/seam_registry.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/ketrane/register.hpp>

#include "measurement_verifier.hpp"
#include "reference_fixtures.hpp"
#include <halvex/test/recording_sink.hpp>

namespace {
using halvex::data::CaptureMode::CaptureMode;
using halvex::processing::measurement_verifier;
using namespace halvex::processing::testing;
using namespace std::chrono_literals;

// The calibration_ values compare with the calibration and differ in the capture mode passed
// along. The two slot values compare with a reference measurement and differ in the first argument
// of args_for_reference.
enum class Against {
    calibration_raw,
    calibration_reflectance,
    calibration_sprad,
    reference_slot,
    sprad_slot
};

struct VerifyRow {
    const char* name;
    Against against;
    bool override_active;
    bool allow_recalib;
    std::string id;      // the measurement's; the calibration's (and the reference's) is "cal-id"
    std::string serial;  // the measurement's; the other party's is "42"
    // Added to the other party's date, so a negative offset makes the measurement's calibration
    // the older one.
    std::chrono::nanoseconds date_offset;
    bool accepted;
    // The order counts, since the list is compared as a whole. An empty list means that none of
    // the verifier's records may appear.
    std::vector<std::string> records;  // "<mesu>" and "<factory>" stand for the two dates in nanoseconds
};

class VerifyCase : public ::testing::TestWithParam<VerifyRow> {
protected:
    sandbox box;
    std::shared_ptr<halvex::factory::Calibration> calibration;

    void SetUp() override
    {
        // Both objects are static, so they are built once and serve every test in the process. The
        // registry is given seams, which therefore has to be declared first and is destroyed last.
        static halvex::common::SeamRegistry seams;
        static halvex::factory::ModuleRegistry registry(seams);
        // Runs for each test on the same registry, so registering the module repeatedly has to be
        // harmless.
        halvex::mods::ketrane::register_module(registry);
        calibration = std::make_shared<halvex::factory::Calibration>(
            "<configuration><product plugin=\"SIMPRODUCT\" displayName=\"Cam\"><property id=\"serialNumber\" "
            "value=\"42\"/></product></configuration>",
            "", "cal-id", box.root() / "cam", false, std::nullopt, std::nullopt);
    }
};

// Keeps only the records that contain one of the listed phrases, in the order they were logged, so
// that unrelated messages don't disturb the comparison. The search is case-sensitive, which is why
// "calibration ID" and "Calibration's ID" are both listed.
std::vector<std::string> verifier_records(const halvex::test::scoped_recording_sink& sink)
{
    std::vector<std::string> out;
    for (const auto& text : sink.texts()) {
        for (const char* part :
             {"not compatible", "serial number", "calibration ID", "Calibration's ID", "(timestamp)"}) {
            if (text.find(part) != std::string::npos) {
                out.push_back(text);
                // Stops at the first phrase that fits, otherwise a record with two of them would
                // be listed twice.
                break;
            }
        }
    }
    return out;
}

TEST_P(VerifyCase, AcceptsOrRefusesWithItsRecords)
{
    const auto& row = GetParam();
    // The date comes from the calibration itself, so an offset of 0 means equal dates whatever
    // that date is. The cast to nanoseconds matches the unit of the logged timestamps.
    const auto base = std::chrono::time_point_cast<std::chrono::nanoseconds>(calibration->getFactoryCalibrationDate());
    auto measurement = cube_measurement(box.cwd(), "m", 1);
    measurement->setUniqueFactoryFilename(row.id);
    measurement->setProductData(std::make_shared<halvex::data::ProductData>("Cam", row.serial));
    measurement->setFactoryCalibrationDate(base + row.date_offset);
    // The reference gets the calibration's ID, serial number and date, so a row means the same
    // whichever of the two it is compared with.
    auto reference = cube_measurement(box.cwd(), "r", 1);
    reference->setUniqueFactoryFilename("cal-id");
    reference->setProductData(std::make_shared<halvex::data::ProductData>("Cam", "42"));
    reference->setFactoryCalibrationDate(base);

    halvex::test::scoped_recording_sink sink;
    bool accepted = false;
    std::string why;
    const auto mode = [&] {
        switch (row.against) {
        case Against::calibration_raw: return halvex::data::CaptureMode::Cube_Raw;
        case Against::calibration_reflectance: return halvex::data::CaptureMode::Cube_Reflectance;
        // Covers calibration_sprad and also the two slot values, for which the mode isn't used.
        default: return halvex::data::CaptureMode::Cube_SpectralRadiance;
        }
    }();
    if (row.against == Against::reference_slot || row.against == Against::sprad_slot) {
        const auto args = measurement_verifier::args_for_reference(row.against == Against::sprad_slot,
                                                                   row.override_active, row.allow_recalib);
        accepted = measurement_verifier::verify(measurement, reference, args, &why);
    } else {
        const auto args = measurement_verifier::args_for_calibration(mode, row.override_active, row.allow_recalib);
        accepted = measurement_verifier::verify(measurement, calibration, args, &why);
    }
    EXPECT_EQ(accepted, row.accepted);

    // The reason in the words of the log: its records in one line, the dates as the hours between them.
    std::string expected_why;
    for (const auto& text : row.records) {
        if (text == "<mesu>") {
            // The cast cuts off towards zero and the sign is dropped below, so an offset of -25h
            // gives "25 hours apart".
            const auto hours = std::chrono::duration_cast<std::chrono::hours>(row.date_offset).count();
            expected_why += " The factory calibration dates lie " + std::to_string(hours < 0 ? -hours : hours) +
                            " hours apart, more than 24.";
        } else if (text != "<factory>") {
            expected_why += (expected_why.empty() ? "" : " ") + text;
        }
    }
    // For an accepted row the expected reason is empty, so verify must not write anything into the
    // string on success.
    EXPECT_EQ(why, expected_why);

    std::vector<std::string> expected;
    // Takes each text by value, since the placeholders are replaced by real timestamps and the row
    // has to stay unchanged.
    for (auto text : row.records) {
        if (text == "<mesu>") {
            text = "mesu (timestamp): " + std::to_string((base + row.date_offset).time_since_epoch().count());
        } else if (text == "<factory>") {
            text = "factory (timestamp): " + std::to_string(base.time_since_epoch().count());
        }
        expected.push_back(text);
    }
    EXPECT_EQ(verifier_records(sink), expected);
}

// Comes first in the list of every row that is refused; the texts after it name the property that
// didn't fit.
const std::string refused = "Factory calibration not compatible with measurement!";

// Equal IDs make another serial number acceptable for reflectance but not for spectral radiance.
// Without an ID the serial number decides, and a date 100 hours off is accepted. Dates may differ
// by up to 24 whole hours: 24h59min still counts as 24 and passes, 25h is refused, in both
// directions. Allowing recalibration lifts the checks of ID and date but not that of the serial
// number, while the override accepts all three differences at once. The sprad slot accepts another
// ID, which the plain reference slot refuses, but still compares the dates.
INSTANTIATE_TEST_SUITE_P(
    Processing, VerifyCase,
    ::testing::Values(
        VerifyRow{"equal_ids_other_serial_reflectance",
                  Against::calibration_reflectance,
                  false,
                  false,
                  "cal-id",
                  "7",
                  0ns,
                  true,
                  {}},
        VerifyRow{"equal_ids_other_serial_spectral_radiance",
                  Against::calibration_sprad,
                  false,
                  false,
                  "cal-id",
                  "7",
                  0ns,
                  false,
                  {refused, "Measurement's serial number is '7'.", "Calibration's serial number '42'."}},
        VerifyRow{"other_ids_raw",
                  Against::calibration_raw,
                  false,
                  false,
                  "other-id",
                  "42",
                  0ns,
                  false,
                  {refused, "Measurement's calibration ID is 'other-id'.", "Calibration's ID is 'cal-id'."}},
        VerifyRow{"no_id_compares_serial_not_date", Against::calibration_raw, false, false, "", "42", 100h, true, {}},
        VerifyRow{"no_id_other_serial",
                  Against::calibration_raw,
                  false,
                  false,
                  "",
                  "7",
                  0ns,
                  false,
                  {refused, "Measurement's serial number is '7'.", "Calibration's serial number '42'."}},
        VerifyRow{"dates_24h59_apart", Against::calibration_sprad, false, false, "cal-id", "42", 24h + 59min, true, {}},
        VerifyRow{"dates_minus_24h59_apart",
                  Against::calibration_sprad,
                  false,
                  false,
                  "cal-id",
                  "42",
                  -(24h + 59min),
                  true,
                  {}},
        VerifyRow{"dates_25h_apart",
                  Against::calibration_sprad,
                  false,
                  false,
                  "cal-id",
                  "42",
                  25h,
                  false,
                  {refused, "<mesu>", "<factory>"}},
        VerifyRow{"allow_recalib_other_id_and_date",
                  Against::calibration_reflectance,
                  false,
                  true,
                  "other-id",
                  "42",
                  300h,
                  true,
                  {}},
        VerifyRow{"allow_recalib_other_serial",
                  Against::calibration_reflectance,
                  false,
                  true,
                  "other-id",
                  "7",
                  0ns,
                  false,
                  {refused, "Measurement's serial number is '7'.", "Calibration's serial number '42'."}},
        VerifyRow{
            "override_accepts_everything", Against::calibration_raw, true, false, "other-id", "7", 300h, true, {}},
        VerifyRow{"reference_other_id",
                  Against::reference_slot,
                  false,
                  false,
                  "other-id",
                  "42",
                  0ns,
                  false,
                  {refused, "Measurement's calibration ID is 'other-id'.", "Calibration's ID is 'cal-id'."}},
        VerifyRow{
            "reference_equal_ids_other_serial", Against::reference_slot, false, false, "cal-id", "7", 0ns, true, {}},
        VerifyRow{"sprad_slot_other_id", Against::sprad_slot, false, false, "other-id", "42", 0ns, true, {}},
        VerifyRow{"sprad_slot_dates_25h_apart",
                  Against::sprad_slot,
                  false,
                  false,
                  "cal-id",
                  "42",
                  -25h,
                  false,
                  {refused, "<mesu>", "<factory>"}},
        VerifyRow{"reference_allow_recalib_other_date",
                  Against::reference_slot,
                  false,
                  true,
                  "other-id",
                  "42",
                  90h,
                  true,
                  {}}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(MeasurementVerifier, EmptyPartyIsRefused)
{
    const auto args = measurement_verifier::args_for_reference(false, false, false);
    // The empty pointers carry their type, so it is clear which kind of party is meant. No string
    // is passed here, as the reason is optional.
    EXPECT_FALSE(measurement_verifier::verify(std::shared_ptr<halvex::data::Measurement>(),
                                              std::shared_ptr<halvex::data::Measurement>(), args));
    std::string why;
    // The measurement is present this time and only the calibration is missing, which has to give
    // a refusal with its own reason.
    EXPECT_FALSE(measurement_verifier::verify(cube_measurement("", "m", 1),
                                              std::shared_ptr<halvex::factory::Calibration>(), args, &why));
    EXPECT_EQ(why, "There is nothing to compare the measurement with.");
}

}  // namespace
