/*
 * Checks the simulated product, whose processing steps are slots that a test can fill with its own
 * callable. A row table covers the slots' answers, mostly while they are empty; separate tests
 * then cover the calibration date read from the product node, the order in which references reach
 * a callable, and creation through the module registry. The measurements are bare objects told
 * apart by name or address, since what matters is which object arrives where and not its contents.
 */
#include <halvex/mods/simproduct/simproduct.hpp>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/seam_registry.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/host_factory.hpp>
#include <halvex/mods/ketrane/register.hpp>

namespace {
using halvex::data::Measurement;
using halvex::mods::simproduct::Simproduct;

// Carries a name, default times and no data items. The empty item list is what lets a row detect
// that a slot stored something.
std::shared_ptr<Measurement> small_measurement(const std::string& name)
{
    return std::make_shared<Measurement>(
        "", name, 1.0, halvex::data::AssemblyData::currentAssemblyData(),
        std::make_shared<const halvex::data::ProductData>("p", "s"), Measurement::time_point{},
        Measurement::time_point{}, "", nullptr, std::nullopt, std::nullopt, std::nullopt, "", "", "", 0, 0, 1, 0,
        Measurement::capabilities_t{}, false, halvex::data::OperatingMode::Software, std::nullopt);
}

// A slot with or without its callable, and what it must answer.
struct SlotRow {
    // The name becomes the test's suffix, so it must be unique and made of letters, digits and
    // underscores. The check receives the shared pointer by reference, as the slots do, so a row
    // can notice when the measurement is replaced.
    const char* name;
    std::function<void(Simproduct&, std::shared_ptr<Measurement>&)> check;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// SlotRow. It prints the row's name in place of a dump of the object's bytes.
void PrintTo(const SlotRow& row, std::ostream* out)
{
    *out << row.name;
}

class SimproductSlots : public ::testing::TestWithParam<SlotRow> {};

TEST_P(SimproductSlots, Answer)
{
    // A null node is a valid source: the product then has no calibration date. It is built anew
    // for each row, so a callable set in one row cannot affect another.
    Simproduct product{pugi::xml_node()};
    auto measurement = small_measurement("m");
    GetParam().check(product, measurement);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SimproductSlots,
    ::testing::Values(
        SlotRow{"process_calibration_without_callable",
                [](Simproduct& product, std::shared_ptr<Measurement>& measurement) {
                    // An empty slot counts as success, so a caller goes on as if the reference had
                    // been processed.
                    EXPECT_TRUE(product.processCalibration(measurement, halvex::data::CalibrationType::White, nullptr));
                }},
        SlotRow{"process_calibration_with_callable",
                [](Simproduct& product, std::shared_ptr<Measurement>& measurement) {
                    const auto distance = small_measurement("distance");
                    // Untyped addresses let the measurement and the reference be compared in one
                    // vector. It also stays empty if the callable never runs, which the last check
                    // of the row would show.
                    std::vector<const void*> seen;
                    // The callable returns nothing, so it cannot report failure through a result,
                    // and the call still answers true. It captures this row's locals by reference
                    // and may run only until the row returns.
                    product.processCalibration_fn = [&](std::shared_ptr<Measurement>& m,
                                                        halvex::data::CalibrationType::CalibrationType type,
                                                        const Measurement* reference) {
                        seen = {m.get(), reference};
                        EXPECT_EQ(type, halvex::data::CalibrationType::Dark);
                    };
                    EXPECT_TRUE(
                        product.processCalibration(measurement, halvex::data::CalibrationType::Dark, distance.get()));
                    EXPECT_EQ(seen, (std::vector<const void*>{measurement.get(), distance.get()}));
                }},
        SlotRow{"exposure_metrics_say_no_valid_metric",
                [](Simproduct& product, std::shared_ptr<Measurement>& measurement) {
                    // The same pair that KX407 gives for a measurement without a raw frame: a
                    // negative intensity marks it as not measured, and the fraction is zero.
                    const auto metrics = product.calcExposureMetrics(measurement);
                    EXPECT_EQ(metrics.intensityDeviation, -1.0);
                    EXPECT_EQ(metrics.overExposureFraction, 0.0);
                }},
        SlotRow{"distance_calibration_succeeds_without_change",
                [](Simproduct& product, std::shared_ptr<Measurement>& measurement) {
                    // Remembers the address, since the slot could point the shared pointer at
                    // another object while the call still succeeds.
                    const Measurement* before = measurement.get();
                    EXPECT_TRUE(product.calcDistanceCalib(1500.0, measurement));
                    EXPECT_EQ(measurement.get(), before);
                }},
        SlotRow{"cubes_without_callables_leave_the_measurement",
                [](Simproduct& product, std::shared_ptr<Measurement>& measurement) {
                    const Measurement* before = measurement.get();
                    // Each step runs with null references as well, so an empty slot must neither
                    // look at its references nor require them. One check at the end covers the six
                    // calls together.
                    product.cubalize_raw(measurement, nullptr);
                    product.cubalize_ds(measurement, nullptr, nullptr);
                    product.cubalize_ref(measurement, nullptr, nullptr, nullptr, nullptr);
                    product.cubalize_sprad(measurement, nullptr, nullptr, nullptr, nullptr);
                    product.calcPreview(measurement, nullptr);
                    product.calcPan(measurement, true);
                    EXPECT_EQ(measurement.get(), before);
                    EXPECT_TRUE(measurement->getData().empty());
                }},
        SlotRow{"product_data_new_each_call",
                [](Simproduct& product, std::shared_ptr<Measurement>&) {
                    const auto first = product.get_ProductData();
                    const auto second = product.get_ProductData();
                    // This compares the pointers and not the contents. Both objects are alive at
                    // this point, so a reused address cannot make two separate objects look like
                    // one.
                    EXPECT_NE(first, second);
                    EXPECT_EQ(first->display_name(), "simproduct");
                    EXPECT_EQ(second->serial_number(), "1234");
                }}),
    [](const auto& row) { return std::string(row.param.name); });

// Local midnight of a date, as the camera lines read "%Y-%m-%d".
std::chrono::system_clock::time_point local_midnight(int year, int month, int day)
{
    // Value initialisation leaves the time of day at zero. tm counts years from 1900 and months
    // from 0, so 2026-01-15 is stored as 126, 0 and 15, and mktime reads the fields as local time.
    std::tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    return std::chrono::system_clock::from_time_t(std::mktime(&fields));
}

TEST(Simproduct, ReportsItsDocumentsCalibrationDate)
{
    pugi::xml_document document;
    // Three products in one document: two with different dates, which shows that the date belongs
    // to the instance, and one without the attribute.
    ASSERT_TRUE(document.load_string(R"(<p><product plugin="SIMPRODUCT" calibration_date="2026-01-15"/>)"
                                     R"(<product plugin="SIMPRODUCT" calibration_date="2024-12-31"/>)"
                                     R"(<product plugin="SIMPRODUCT"/></p>)"));
    // Nodes are handles into the document, so it has to stay alive while the products are
    // generated from them.
    auto node = document.first_child().first_child();
    const auto first = Simproduct::generate(node);
    const auto second = Simproduct::generate(node.next_sibling());
    const auto undated = Simproduct::generate(node.next_sibling().next_sibling());
    EXPECT_EQ(first->getCalibrationDate(), local_midnight(2026, 1, 15));
    EXPECT_EQ(second->getCalibrationDate(), local_midnight(2024, 12, 31));
    // A missing attribute is accepted and gives the default time point, the clock's epoch; an
    // attribute that is present but empty is refused, as the next test shows.
    EXPECT_EQ(undated->getCalibrationDate(), std::chrono::system_clock::time_point{});
    // The radiometric date stays one per process.
    ASSERT_NE(first->getRadiometricCalib(), nullptr);
    // Equal here means the same pointer, although the two products have different calibration
    // dates.
    EXPECT_EQ(first->getRadiometricCalib(), second->getRadiometricCalib());
}

TEST(Simproduct, RefusesACalibrationDateThatIsNoDate)
{
    // An empty text, another field order, a valid date followed by a time, and a plain word. The
    // third shows that the text has to match to its end, not just begin with a date.
    for (const char* text : {"", "15.01.2026", "2026-01-15T00:00", "yesterday"}) {
        pugi::xml_document document;
        // Building the node through the API instead of parsing text puts each string into the
        // attribute exactly as listed, the empty one included.
        document.append_child("product").append_attribute("calibration_date") = text;
        EXPECT_THROW(Simproduct{document.first_child()}, halvex::common::exception_invalid_argument) << text;
    }
}

// Each measurement has its own name, so two swapped references would change the recorded list. The
// order to keep is dark, white, dark of the white, distance, after the measurement itself.
TEST(Simproduct, ReflectanceCallableReceivesTheMeasurementAndFourReferencesInSlotOrder)
{
    Simproduct product{pugi::xml_node()};
    auto measurement = small_measurement("m");
    const auto dark = small_measurement("dark");
    const auto white = small_measurement("white");
    const auto white_dark = small_measurement("white_dark");
    const auto distance = small_measurement("distance");
    std::vector<std::string> seen;
    product.cubalize_ref_fn = [&](std::shared_ptr<Measurement>& m, const Measurement* a, const Measurement* b,
                                  const Measurement* c, const Measurement* d) {
        // Names are read through each pointer, so the test also needs the references to be
        // non-null when they arrive.
        seen = {m->getName(), a->getName(), b->getName(), c->getName(), d->getName()};
    };
    product.cubalize_ref(measurement, dark.get(), white.get(), white_dark.get(), distance.get());
    EXPECT_EQ(seen, (std::vector<std::string>{"m", "dark", "white", "white_dark", "distance"}));
}

// Registration adds one seam entry, "ketrane", even though the product made from the node below is
// the simulated one.
TEST(KetraneModule, RegistersTheSimulatedProductForAnyProductNode)
{
    halvex::common::SeamRegistry seams;
    halvex::factory::ModuleRegistry registry(seams);
    halvex::mods::ketrane::register_module(registry);
    EXPECT_EQ(seams.modules(), std::vector<std::string>{"ketrane"});

    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(R"(<product plugin="SIMPRODUCT"><anything at="all"/></product>)"));
    // getMod receives just the node and no registry, so the registration above has to come first.
    // The unknown child element shows that extra content does not prevent creation.
    const auto module = halvex::mods::factory::getMod<halvex::mods::IProduct>(document.first_child());
    // The cast to the concrete type tells the simulated product from any other IProduct; a null
    // result from getMod would fail here as well.
    EXPECT_NE(dynamic_cast<const Simproduct*>(module.get()), nullptr);
}
}  // namespace
