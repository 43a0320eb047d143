// A distance calibration computed from a distance: the blank measurement, the slot, the fingerprint, and the other
// references prepared again.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/seam_registry.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/simproduct/simproduct.hpp>
#include <halvex/processing/processing_context.hpp>
#include <halvex/test/build_paths.hpp>

#include "factory_test_support.hpp"
#include "reference_fixtures.hpp"

namespace {
namespace fs = std::filesystem;
using halvex::data::Measurement;
using halvex::processing::ProcessingContext;
using namespace halvex::processing::testing;
namespace calibration_type = halvex::data::CalibrationType;

// A module whose distance calibration fails: false, or an exception when `throws` is set.
std::atomic<bool> throws{false};
class NoDistanceProduct : public halvex::test::TestProduct {
public:
    // Reports success and leaves the measurement untouched, so this module refuses no reference it
    // is handed. The failures the test looks for come from calcDistanceCalib alone.
    bool processCalibration(std::shared_ptr<Measurement>&, calibration_type::CalibrationType,
                            const Measurement*) const override
    {
        return true;
    }
    bool calcDistanceCalib(double, std::shared_ptr<Measurement>&) const override
    {
        // Read on each call, not at construction, so one test gets both kinds of failure from the
        // same product: first false, then the exception once the flag is set.
        if (throws) {
            throw halvex::common::exception_invalid_state(halvex::translate("no distance"), 1);
        }
        return false;
    }
};

// Registers the modules in the constructor, because failing() names NODISTANCE in its document and
// the name has to be known before a Calibration is built from it.
class DistanceCalibration : public ::testing::Test {
protected:
    sandbox box;

    DistanceCalibration()
    {
        // Built once, on the first test, and kept until the process ends. The ModuleRegistry on
        // the next line is only a temporary over it, and the constructor repeats both
        // registrations for each test.
        static halvex::common::SeamRegistry seams;
        halvex::factory::ModuleRegistry(seams).add_product("SIMPRODUCT",
                                                           &halvex::mods::simproduct::Simproduct::generate);
        register_product<NoDistanceProduct>("NODISTANCE");
    }

    // The sample calibration of the simulated product: "Internal" may set white, dark and distance calibration.
    static std::shared_ptr<halvex::factory::Calibration> sample()
    {
        const auto init = halvex::test::sample_calibrations() / "simproduct" / "init.xml";
        std::ifstream in(init, std::ios::binary);
        // Stream buffer iterators copy the bytes as they are; a formatted read would skip white
        // space.
        const std::string document{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // The id "sample-id" comes back as the reference's unique factory filename in the comment
        // test, so the two have to change together.
        return std::make_shared<halvex::factory::Calibration>(document, "", "sample-id", init.parent_path(), false,
                                                              std::nullopt, std::nullopt);
    }
    std::shared_ptr<halvex::factory::Calibration> failing() const
    {
        // The one mode in this document carries only the capability to set a distance calibration,
        // which is all the failure test uses.
        return std::make_shared<halvex::factory::Calibration>(
            halvex::test::calibration_document(
                "<operation><mode name=\"Internal\"><capability>PROCESSING_SET_DISTANCECALIB</capability></mode>"
                "</operation>",
                "NODISTANCE"),
            "", "cal-id", box.root() / "cam", false, std::nullopt, std::nullopt);
    }
};

struct CommentRow {
    // Becomes the suffix of the test name, so it has to be unique in the list and made of letters,
    // digits or underscores.
    const char* name;
    double distance_mm;
    const char* comment;
};
// The base fixture is already a ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class DistanceComment : public DistanceCalibration, public ::testing::WithParamInterface<CommentRow> {};

TEST_P(DistanceComment, BlankMeasurementBecomesTheDistanceReference)
{
    const auto calibration = sample();
    ProcessingContext context(calibration);
    ASSERT_TRUE(context.calc_distance_calib(GetParam().distance_mm));
    const auto reference = context.get_distance_calib(nullptr);
    // Fatal on purpose: the lines below dereference the pointer.
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->getComment(), GetParam().comment);
    EXPECT_EQ(reference->getName(), "tmp");  // not prepared again, so not renamed
    EXPECT_EQ(reference->get_sessionName(), "calib");
    EXPECT_EQ(reference->getUniqueFactoryFilename(), "sample-id");
    EXPECT_EQ(reference->getOperatingMode(), halvex::data::OperatingMode::Software);
    EXPECT_FALSE(reference->getFPS().has_value());
    EXPECT_TRUE(context.has_distance_calib());
    // A fresh context that has calculated one distance calibration stands at 1.
    EXPECT_EQ(context.get_ref_fingerprint(), 1U);
}

// The number is in fixed notation with six decimals, so 0.5 reads 0.500000. 1e40 prints as the
// exact value of the nearest double: 41 integer digits, a point and six decimals, 48 characters in
// all.
INSTANTIATE_TEST_SUITE_P(
    Distance, DistanceComment,
    ::testing::Values(CommentRow{"metres", 1500.0, "calculated distance: 1500.000000mm"},
                      CommentRow{"fraction", 0.5, "calculated distance: 0.500000mm"},
                      CommentRow{"negative", -2.25, "calculated distance: -2.250000mm"},
                      // Every integer digit is written: no fixed-size buffer may cut or overrun it.
                      CommentRow{"huge", 1e40,
                                 "calculated distance: 10000000000000000303786028427003666890752.000000mm"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(DistanceCalibration, SuccessPreparesWhiteThenDarkAgain)
{
    const auto calibration = sample();
    auto* product = dynamic_cast<halvex::mods::simproduct::Simproduct*>(calibration->get_product().get());
    ASSERT_NE(product, nullptr);
    std::mutex mutex;
    std::vector<calibration_type::CalibrationType> prepared;
    // Records the type of each reference the module is asked to prepare, in call order. The lock
    // keeps the list whole should calls come from more than one thread.
    product->processCalibration_fn = [&](std::shared_ptr<Measurement>&, calibration_type::CalibrationType type,
                                         const Measurement*) {
        std::scoped_lock lock(mutex);
        prepared.push_back(type);
    };
    ProcessingContext context(calibration);
    ASSERT_TRUE(context.set_white(taken_with(*calibration, cube_measurement(box.cwd(), "white", 200))));
    ASSERT_TRUE(context.set_dark(taken_with(*calibration, cube_measurement(box.cwd(), "dark", 10))));
    // Held across the calculation so that the later check compares identity; the content alone
    // could not show a new copy, as the raw value stays 200.
    const auto white_before = context.get_white(nullptr);
    // Drops what set_white and set_dark recorded, leaving only the calls caused by
    // calc_distance_calib.
    prepared.clear();

    ASSERT_TRUE(context.calc_distance_calib(1500.0));
    // Comparing whole vectors fixes both order and number: white, then dark, once each. No
    // distance entry appears, so the calculated reference itself does not pass through
    // processCalibration.
    EXPECT_EQ(prepared,
              (std::vector<calibration_type::CalibrationType>{calibration_type::White, calibration_type::Dark}));
    EXPECT_NE(context.get_white(nullptr), white_before);  // a newly prepared copy
    EXPECT_EQ(raw_value(context.get_white(nullptr)), 200);
    // White, dark and the calculation add one each, 1 + 1 + 1 = 3. Preparing white and dark again
    // adds nothing.
    EXPECT_EQ(context.get_ref_fingerprint(), 3U);
}

TEST_F(DistanceCalibration, ModuleAnsweringFalseKeepsTheSlotAndCounts)
{
    const auto calibration = failing();
    ProcessingContext context(calibration);
    // Fills the slot first, so the test can tell an untouched slot from one that was emptied or
    // replaced.
    ASSERT_TRUE(context.set_distance_calib(taken_with(*calibration, cube_measurement(box.cwd(), "distance", 7))));
    const auto earlier = context.get_distance_calib(nullptr);
    ASSERT_EQ(context.get_ref_fingerprint(), 1U);

    EXPECT_FALSE(context.calc_distance_calib(1500.0));
    EXPECT_EQ(context.get_distance_calib(nullptr), earlier);
    // The fingerprint counts the attempt, not the success: it goes from 1 to 2 although the slot
    // still holds the earlier reference. An equal fingerprint therefore means no attempt in
    // between, but a changed one does not prove a new reference.
    EXPECT_EQ(context.get_ref_fingerprint(), 2U);

    throws = true;
    EXPECT_THROW(context.calc_distance_calib(1500.0), halvex::common::exception_invalid_state);
    EXPECT_EQ(context.get_distance_calib(nullptr), earlier);
    // Leaving by exception counts as well, 2 to 3, so the count cannot depend on calcDistanceCalib
    // returning normally.
    EXPECT_EQ(context.get_ref_fingerprint(), 3U);
}

}  // namespace
