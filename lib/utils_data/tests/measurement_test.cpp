// The measurement model: items, copies, references, profile steps and the calibration lookup.
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "measurement_test_support.hpp"
#include "test_support.hpp"

namespace halvex::data::testing {
namespace {

// The run-time type of the stored element is the evidence: a writable buffer goes in, yet only the
// cast to the buffer of const pixels may succeed. The second half covers the edge cases of adding
// and deleting items.
TEST(Measurement, StoresBuffersReadOnlyAndRefusesNullElements)
{
    auto m = empty_measurement("", "m");
    auto mutable_buffer = GenericData<unsigned short>::create(2, 2, 1, MemoryFactory::FactoryArgs{});
    m->addDataElement("img", {mutable_buffer});
    const auto* stored = m->getData().at("img").front().get();
    EXPECT_NE(dynamic_cast<const GenericData<const unsigned short>*>(stored), nullptr);
    EXPECT_EQ(dynamic_cast<const GenericData<unsigned short>*>(stored), nullptr);

    // A list holding a null pointer is refused as a whole, and the refused name must not stay
    // behind as an entry.
    EXPECT_THROW(m->addDataElement("bad", {nullptr}), common::exception_invalid_argument);
    EXPECT_FALSE(m->has_tag("bad"));
    // Adding an empty list under a name in use removes that item: "img" was stored above and is
    // gone afterwards.
    m->addDataElement("img", {});
    EXPECT_FALSE(m->has_tag("img"));
    // Deleting a name that is not there must do nothing; an exception here would fail the test.
    m->del_Data("absent");
}

// Replacing the whole map must keep the same two rules as adding items one by one: the writable
// float buffer comes back as a const one, and a name with an empty list is not stored.
TEST(Measurement, SetDataFreezesAndDropsEmptyLists)
{
    auto m = empty_measurement("", "m");
    Measurement::data_map_t map;
    map["a"] = {GenericData<float>::create(1, 1, 1, MemoryFactory::FactoryArgs{})};
    map["empty"] = {};
    m->set_Data(map);
    EXPECT_TRUE(m->has_tag("a"));
    EXPECT_FALSE(m->has_tag("empty"));
    EXPECT_NE(dynamic_cast<const GenericData<const float>*>(m->getData().at("a").front().get()), nullptr);
}

TEST(Measurement, CloneCopiesItemsAndFlatCopySharesThem)
{
    const auto original = full_measurement("folder", "m");
    auto dark = empty_measurement("", "dark");
    // The dark reference is attached before copying, so that the loop below can check that each
    // kind of copy points to the very same dark measurement, the deep one included.
    original->setDarkPtr(dark);

    const auto deep = original->clone();
    const auto flat = original->makeFlatCopy(true);
    const auto bare = original->makeFlatCopy(false);
    for (const auto& copy : {deep, flat, bare}) {
        EXPECT_EQ(copy->getName(), "m");
        EXPECT_EQ(copy->getComment(), original->getComment());
        EXPECT_EQ(copy->getFPS(), original->getFPS());
        EXPECT_EQ(copy->getDarkPtr(), dark);
        EXPECT_EQ(copy->getCalibFile(), original->getCalibFile());
    }
    // The flat copy made with false carries the metadata checked above but no items.
    EXPECT_TRUE(bare->getData().empty());
    ASSERT_EQ(deep->getData().size(), original->getData().size());
    for (const auto& [name, elements] : original->getData()) {
        // Equal pointers, not just equal content: the flat copy holds the same element objects as
        // the original.
        EXPECT_EQ(flat->getData().at(name).front(), elements.front()) << name;
        // The cast gives null for an element that is not a typed buffer; such an element gets only
        // the sharing check above.
        const auto* a = dynamic_cast<const IGenericData*>(elements.front().get());
        if (a != nullptr) {
            const auto* b = dynamic_cast<const IGenericData*>(deep->getData().at(name).front().get());
            ASSERT_NE(b, nullptr);
            // Both halves are needed: different addresses show that memory was allocated anew, and
            // equal bytes show that the content came along.
            EXPECT_NE(a->get_const_anonymous(), b->get_const_anonymous()) << name << " shares memory";
            EXPECT_EQ(0, std::memcmp(a->get_const_anonymous(), b->get_const_anonymous(), a->totalBytes()));
        }
    }
    // The cube's buffer is nested inside a ProcDataGen, so it is reached through cube() and data()
    // to show that the deep copy goes down to that level.
    const auto* cube = dynamic_cast<const ProcDataGen*>(deep->getData().at(literals::cube_name).front().get());
    EXPECT_NE(cube->cube()->data()->get_const_anonymous(),
              dynamic_cast<const ProcDataGen*>(original->getData().at(literals::cube_name).front().get())
                  ->cube()
                  ->data()
                  ->get_const_anonymous());

    // The profile of the deep copy is its own: steps added to the original do not appear in it.
    original->addProfileStep("stage", at_ns(10), at_ns(20));
    const auto steps_of = [](const Measurement& m) {
        return dynamic_cast<const ProfileData*>(m.getData().at("profiling").front().get())->steps().size();
    };
    // The profile starts with one step and addProfileStep adds an enter and a leave entry, so the
    // original has 1 + 2 = 3. The flat copy shares the profile object and also shows 3, while the
    // deep copy stays at 1.
    EXPECT_EQ(steps_of(*original), 3u);
    EXPECT_EQ(steps_of(*flat), 3u);
    EXPECT_EQ(steps_of(*deep), 1u);
}

TEST(Measurement, ProfileStepsAndPoints)
{
    auto m = empty_measurement("", "m");
    m->addProfileStep("ignored", at_ns(1), at_ns(2));  // no profile: nothing happens
    // Unlike a step, a point needs the "profiling" item to exist and throws when it is missing.
    EXPECT_THROW(m->addProfilePoint("p", at_ns(1)), std::out_of_range);
    m->addDataElement("profiling", {std::make_shared<ProfileData>("p", 1)});
    m->addProfileStep("demosaic", at_ns(5), at_ns(9));
    m->addProfilePoint("done", at_ns(11));
    const auto steps = dynamic_cast<const ProfileData*>(m->getData().at("profiling").front().get())->steps();
    // One step becomes two entries with the prefixes "enter_" and "leave_", while a point is kept
    // under its own name. The comparison also fixes the order, which is the order of the calls.
    const std::vector<ProfileData::step_t> expected{
        {"enter_demosaic", at_ns(5)}, {"leave_demosaic", at_ns(9)}, {"done", at_ns(11)}};
    EXPECT_EQ(steps, expected);

    // This replaces the profile by an item of another type. The name is now found, so there is no
    // out_of_range, and the point is dropped without an error.
    m->addDataElement("profiling", {std::make_shared<StringData>("not a profile")});
    EXPECT_NO_THROW(m->addProfilePoint("p", at_ns(1)));
}

TEST(ProfileData, StepsFromSeveralThreadsAreAllKeptInTheirOrder)
{
    ProfileData profile("p", 7);
    constexpr int threads = 4;
    constexpr int steps = 500;
    {
        // The inner scope matters: destroying the vector joins each jthread, so all writers have
        // finished before the steps are read below.
        std::vector<std::jthread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&profile, t] {
                for (int i = 0; i < steps; ++i) {
                    profile.addProcessingStep(std::to_string(t), at_ns(i));
                }
            });
        }
    }
    // With 4 threads of 500 steps, 2000 entries must be there; a smaller count would mean that
    // concurrent additions lost some.
    const auto all = profile.steps();
    ASSERT_EQ(all.size(), static_cast<std::size_t>(threads * steps));
    // Starting at -1 lets the first step of each thread, at time 0, pass the strictly greater
    // check.
    std::vector<std::int64_t> last(threads, -1);
    for (const auto& [name, time] : all) {
        // Each worker used its number as the step name, so the name gives the index of its last
        // time. Threads may interleave freely; only the order within one thread is checked.
        auto& previous = last.at(static_cast<std::size_t>(std::stoi(name)));
        EXPECT_GT(time.time_since_epoch().count(), previous);
        previous = time.time_since_epoch().count();
    }
}

TEST(Measurement, ClearingReferencesDropsPointerAndItem)
{
    // The full measurement brings its own dark and white reference items, so the has_tag checks
    // below prove a removal. The distance items are added by hand.
    auto m = full_measurement("", "m");
    auto ref = empty_measurement("", "r");
    m->setDarkPtr(ref);
    m->setWhitePtr(ref);
    m->setDistPtr(ref);
    // Clearing the distance reference must drop two items, this one and the calibration reference
    // added next.
    m->addDataElement("DISTANCE_DATA", {std::make_shared<StringData>("d")});
    m->addDataElement(literals::distance_calib_reference_name, {std::make_shared<MeasurementRefData>("d", "", 1)});
    m->clear_implicit_dark();
    m->clear_implicit_white();
    m->clear_implicit_distance();
    EXPECT_EQ(m->getDarkPtr(), nullptr);
    EXPECT_EQ(m->getWhitePtr(), nullptr);
    EXPECT_EQ(m->getDistPtr(), nullptr);
    EXPECT_FALSE(m->has_tag(literals::dark_ref_name));
    EXPECT_FALSE(m->has_tag(literals::white_ref_name));
    EXPECT_FALSE(m->has_tag(literals::distance_calib_reference_name));
    EXPECT_FALSE(m->has_tag("DISTANCE_DATA"));

    // The mode follows the cube: it is Cube_Reflectance while the cube built with that mode is
    // present, and Preview once clear_cube has removed it together with its info item.
    EXPECT_EQ(m->get_Mode(), CaptureMode::Cube_Reflectance);
    m->addDataElement(literals::cube_info_name, {std::make_shared<StringData>("i")});
    m->clear_cube();
    EXPECT_FALSE(m->has_cube());
    EXPECT_FALSE(m->has_tag(literals::cube_info_name));
    EXPECT_EQ(m->get_Mode(), CaptureMode::Preview);
}

// The measurement's folder is a/b and "Calibration" lies beside a, so the lookup has to climb two
// levels to find the file.
TEST(Measurement, CalibrationIsFoundInACalibrationFolderAbove)
{
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "Calibration");
    std::filesystem::create_directories(dir.path() / "a" / "b");
    const std::string name = "init_0123456789abcdef0123456789abcdef.xml";  // the only shape that is looked up
    std::ofstream(dir.path() / "Calibration" / name) << "<configuration/>";
    auto m = empty_measurement((dir.path() / "a" / "b").string(), "m");
    // The helper's measurement already has a calibration; without this reset, the non-null check
    // below would prove nothing.
    m->setCalibFile(nullptr);
    m->setUniqueFactoryFilename(name);
    m->read_calib_file();
    ASSERT_NE(m->getCalibFile(), nullptr);
    EXPECT_EQ(m->getCalibFile()->stored_calibration, "<configuration/>");
    EXPECT_EQ(m->getCalibFile()->unique_id, name);
}

// Seen from the measurement's folder a, "../secret.xml" names a file that does exist, yet the
// lookup must end in the same exception as for a file that was not found.
TEST(Measurement, CalibrationNameThatIsAPathIsNotFollowed)
{
    TempDir dir;
    std::filesystem::create_directories(dir.path() / "a");
    std::ofstream(dir.path() / "secret.xml") << "x";
    auto m = empty_measurement((dir.path() / "a").string(), "m");
    m->setCalibFile(nullptr);
    m->setUniqueFactoryFilename("../secret.xml");
    EXPECT_THROW_MESSAGE(m->read_calib_file(), common::exception_file_not_found,
                         "Factory context could not be located. Missing \"Calibration\" directory?");
}

// Two entries against one: the constructor itself throws, so no spectrum with unpaired entries
// comes into being.
TEST(Measurement, PointSpectrumNeedsEqualLengths)
{
    EXPECT_THROW_MESSAGE(PointSpectrumData({1, 2}, {0.5f}), common::exception_invalid_value, "Element count mismatch");
}

// One averaging method with its expected result; latitude and time_ns are what average() must
// return, not input.
struct GpsCase {
    const char* name;
    bool advanced;
    double latitude;
    std::int64_t time_ns;
};

class GpsAverage : public ::testing::TestWithParam<GpsCase> {};

TEST_P(GpsAverage, SortsByTimeAndAverages)
{
    // Unsorted input with one outlier: the basic mean follows it, the advanced median does not.
    std::vector<std::shared_ptr<const GPSData>> fixes{
        std::make_shared<GPSData>(8.0, 50.0, 100.0, at_ns(300)),
        std::make_shared<GPSData>(8.0, 10.0, 100.0, at_ns(100)),
        nullptr,
        std::make_shared<GPSData>(8.0, 10.0, 100.0, at_ns(200)),
    };
    // Basic gives (50 + 10 + 10) / 3 = 70 / 3 for the latitude and (300 + 100 + 200) / 3 = 200 for
    // the time. Advanced takes the middle of the sorted values, 10 from 10, 10, 50 and 200 from
    // 100, 200, 300. The null entry must be skipped, not counted in the divisor.
    const auto result = GPSData::average(fixes, GetParam().advanced);
    EXPECT_DOUBLE_EQ(result->get_latitude(), GetParam().latitude);
    EXPECT_DOUBLE_EQ(result->get_longitude(), 8.0);
    EXPECT_EQ(result->get_time(), at_ns(GetParam().time_ns));
}

INSTANTIATE_TEST_SUITE_P(Methods, GpsAverage,
                         ::testing::Values(GpsCase{"basic", false, 70.0 / 3.0, 200},
                                           GpsCase{"advanced", true, 10.0, 200}),
                         [](const auto& row) { return std::string(row.param.name); });

// A list holding nothing but null counts as having no fix, and there is nothing to average.
TEST(GpsAverageEdge, NoFixIsAnError)
{
    EXPECT_THROW(GPSData::average({nullptr}, false), common::exception_invalid_argument);
}

}  // namespace
}  // namespace halvex::data::testing
