/*
 * Checks which reference a holder gives for a measurement: one set explicitly, or else the one
 * that the measurement names in its own data. The holder gets three callbacks from a recorder,
 * which notes each call and gives the answer that the test has chosen. The cases sit in a table of
 * functions that run on a fresh fixture, and they compare the returned object, the sequence of
 * callback calls and the log records. Setting an explicit reference runs process, when asked for,
 * and then post-set, both on a copy; match is asked when a reference is looked up for a
 * measurement.
 */
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/string_data.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/processing/measurement_holder.hpp>

#include "reference_fixtures.hpp"
#include <halvex/test/recording_sink.hpp>

namespace {
using halvex::data::Measurement;
using halvex::processing::MeasurementHolder;
using namespace halvex::processing::testing;
using mesu_ptr = std::shared_ptr<Measurement>;

std::string name_of(const mesu_ptr& m)
{
    return m ? m->getName() : "<none>";
}

// Callbacks that record each call and answer as configured; process and post-set also change the copy they get.
struct Recorder {
    bool process_answer = true;
    bool post_answer = true;
    bool match_answer = true;
    std::vector<std::string> calls;

    MeasurementHolder::prepare_t process()
    {
        return [this](mesu_ptr m) {
            // The name is noted before setName changes it. A set with processing therefore records
            // "process white" and then "post renamed".
            calls.push_back("process " + name_of(m));
            // An added item, a deleted item and a new name are three separate changes, so a test
            // can look for each of them in the original.
            m->addDataElement("added", {std::make_shared<halvex::data::StringData>("by callback")});
            m->del_Data("raw");
            m->setName("renamed");
            return process_answer;
        };
    }
    MeasurementHolder::prepare_t post_set()
    {
        return [this](mesu_ptr m) {
            calls.push_back("post " + name_of(m));
            return post_answer;
        };
    }
    MeasurementHolder::match_t match()
    {
        return [this](mesu_ptr m, mesu_ptr ref) {
            calls.push_back("match " + name_of(m) + " " + name_of(ref));
            return match_answer;
        };
    }
};

// The table's rows reach the members from outside the class, so they are public.
class HolderTest : public ::testing::Test {
public:
    sandbox box;
    // Reference files are also looked for in the parent folder of the calibration's path.
    std::filesystem::path calibration_parent = box.root() / "calibrations";
    // The path ends in "cam", which makes calibration_parent the folder that is searched. The
    // folder itself need not hold a calibration file, since the configuration is passed as text.
    std::shared_ptr<halvex::factory::Calibration> calibration = std::make_shared<halvex::factory::Calibration>(
        "<configuration><product plugin=\"SIMPRODUCT\" displayName=\"Cam\"><property id=\"serialNumber\" "
        "value=\"42\"/></product></configuration>",
        "", "cal-id", calibration_parent / "cam", false, std::nullopt, std::nullopt);
    Recorder recorder;
    // Built from recorder and calibration, so both have to be declared above it: members are
    // initialised in the order of their declaration.
    MeasurementHolder holder{recorder.process(), recorder.post_set(),
                             recorder.match(),   halvex::data::literals::white_ref_name,
                             RefType::white,     calibration};
    halvex::test::scoped_recording_sink sink;

    // A measurement in the sandbox naming the white reference file `ref_name` (own folder empty).
    mesu_ptr naming(const std::string& ref_name)
    {
        auto m = cube_measurement(box.cwd(), "measurement", 1);
        m->addDataElement(halvex::data::literals::white_ref_name, {file_ref(ref_name, "")});
        return m;
    }
    // A frame of a new session file naming that file's reference `index` (0 dark, 1 and 2 white).
    mesu_ptr session_frame_naming(std::uint64_t index)
    {
        const auto session = box.root() / "run.qv3s";
        write_session(session);
        auto m = cube_measurement(session, "frame", 1);
        m->addDataElement(halvex::data::literals::white_ref_name, {session_ref(session, index)});
        return m;
    }
    std::vector<std::string> texts_at(halvex::common::level level) const
    {
        std::vector<std::string> out;
        for (const auto& entry : sink.records()) {
            if (entry.level == level) {
                out.push_back(entry.text);
            }
        }
        return out;
    }
    // Counts the records that contain the text; a record with the text in it twice still counts
    // once.
    std::size_t count_text(const std::string& text) const
    {
        std::size_t n = 0;
        for (const auto& t : sink.texts()) {
            n += t.find(text) != std::string::npos ? 1 : 0;
        }
        return n;
    }
};

struct HolderRow {
    const char* name;
    std::function<void(HolderTest&)> run;
};
class HolderCase : public HolderTest, public ::testing::WithParamInterface<HolderRow> {};

TEST_P(HolderCase, Behaves)
{
    // A failed ASSERT inside a row leaves only the row's function. That is enough, because nothing
    // follows this call.
    GetParam().run(*this);
}

// Each row is a complete test that gets the fixture as its argument, so rows share no state and
// can be reordered or removed one by one.
const HolderRow holder_rows[] = {
    {"explicit_wins_without_match",
     [](HolderTest& t) {
         const auto reference = cube_measurement(t.box.cwd(), "white", 200);
         ASSERT_TRUE(t.holder.set_explicit(reference, false));
         t.recorder.match_answer = false;
         const auto m = t.naming("absent");
         // Drops the "post white" entry left by set_explicit, so that the check below sees only
         // what get does.
         t.recorder.calls.clear();
         // The match answer is false by now and still the explicit reference comes back, because
         // get doesn't ask match about it. Only has_explicit with a measurement does, as the call
         // further down shows.
         EXPECT_EQ(t.holder.get(m), t.holder.get_explicit());
         EXPECT_TRUE(t.recorder.calls.empty());
         EXPECT_FALSE(t.holder.has_explicit(m));
         EXPECT_EQ(t.recorder.calls, std::vector<std::string>{"match measurement white"});
         EXPECT_TRUE(t.holder.has_explicit());
     }},
    {"no_explicit_asks_no_match_for_has_explicit",
     [](HolderTest& t) {
         EXPECT_FALSE(t.holder.has_explicit(t.naming("white")));
         EXPECT_FALSE(t.holder.has_explicit());
         EXPECT_TRUE(t.recorder.calls.empty());
     }},
    {"empty_measurement_gives_nothing",
     [](HolderTest& t) {
         EXPECT_EQ(t.holder.get(nullptr), nullptr);
         EXPECT_TRUE(t.recorder.calls.empty());
     }},
    {"measurement_without_item_asks_match_with_nothing",
     [](HolderTest& t) {
         const auto m = cube_measurement(t.box.cwd(), "measurement", 1);
         EXPECT_EQ(t.holder.get(m), nullptr);
         // Match is asked even when there is no reference, and its answer of true doesn't turn the
         // empty result into anything else.
         EXPECT_EQ(t.recorder.calls, std::vector<std::string>{"match measurement <none>"});
     }},
    {"item_of_another_type_counts_as_none",
     [](HolderTest& t) {
         // A file with the fitting name lies ready, so only the type of the item keeps it from
         // being used.
         write_reference(t.box.cwd(), "white", 200);
         auto m = cube_measurement(t.box.cwd(), "measurement", 1);
         m->addDataElement(halvex::data::literals::white_ref_name,
                           {std::make_shared<halvex::data::StringData>("white")});
         EXPECT_EQ(t.holder.get(m), nullptr);
         EXPECT_EQ(t.recorder.calls, std::vector<std::string>{"match measurement <none>"});
     }},
    {"refused_set_keeps_old_reference",
     [](HolderTest& t) {
         ASSERT_TRUE(t.holder.set_explicit(cube_measurement(t.box.cwd(), "first", 1), true));
         const auto kept = t.holder.get_explicit();
         t.recorder.process_answer = false;
         t.recorder.calls.clear();
         EXPECT_FALSE(t.holder.set_explicit(cube_measurement(t.box.cwd(), "second", 2), true));
         // When process refuses, the work stops there: post-set isn't called and the reference set
         // earlier stays in place.
         EXPECT_EQ(t.recorder.calls, std::vector<std::string>{"process second"});
         EXPECT_EQ(t.holder.get_explicit(), kept);
     }},
    {"set_without_processing_skips_the_callback",
     [](HolderTest& t) {
         // Process would refuse if it were called, so the success below proves that it was
         // skipped.
         t.recorder.process_answer = false;
         EXPECT_TRUE(t.holder.set_explicit(cube_measurement(t.box.cwd(), "dist", 1), false));
         EXPECT_EQ(t.recorder.calls, std::vector<std::string>{"post dist"});
         EXPECT_EQ(t.holder.get_explicit()->getName(), "dist");
     }},
    {"post_set_refusal_still_stores",
     [](HolderTest& t) {
         t.recorder.post_answer = false;
         // A refusal by post-set reaches the caller as false but comes too late to stop the
         // storing. This differs from a refusal by process, which leaves the old reference.
         EXPECT_FALSE(t.holder.set_explicit(cube_measurement(t.box.cwd(), "white", 1), true));
         ASSERT_NE(t.holder.get_explicit(), nullptr);
         EXPECT_EQ(t.holder.get_explicit()->getName(), "renamed");
         EXPECT_EQ(t.recorder.calls, (std::vector<std::string>{"process white", "post renamed"}));
     }},
    {"callbacks_change_only_the_copy",
     [](HolderTest& t) {
         const auto original = cube_measurement(t.box.cwd(), "white", 200);
         // Taken before the set, so that the comparison below would reveal an item added to or
         // deleted from the original.
         const auto items_before = original->getData();
         ASSERT_TRUE(t.holder.set_explicit(original, true));
         const auto stored = t.holder.get_explicit();
         EXPECT_NE(stored, original);
         EXPECT_EQ(original->getName(), "white");
         EXPECT_EQ(original->getData(), items_before);
         EXPECT_TRUE(stored->getData().contains("added"));
         EXPECT_FALSE(stored->getData().contains("raw"));
     }},
    {"flat_copy_shares_the_items",
     [](HolderTest& t) {
         const auto original = cube_measurement(t.box.cwd(), "white", 200);
         ASSERT_TRUE(t.holder.set_explicit(original, false));
         const auto stored = t.holder.get_explicit();
         EXPECT_NE(stored, original);
         // Compares the item objects themselves: the copy has its own list of items, but the items
         // in it are shared with the original.
         EXPECT_EQ(stored->getData().at("raw").at(0), original->getData().at("raw").at(0));
     }},
    {"clear_returns_to_the_named_reference",
     [](HolderTest& t) {
         write_reference(t.box.cwd(), "white", 200);
         ASSERT_TRUE(t.holder.set_explicit(cube_measurement(t.box.cwd(), "explicit", 1), false));
         t.holder.clear_explicit();
         EXPECT_FALSE(t.holder.has_explicit());
         // The file holds 200 and the cleared reference held 1, so the value shows which of the
         // two was served.
         EXPECT_EQ(raw_value(t.holder.get(t.naming("white"))), 200);
     }},
    {"missing_file_gives_nothing_without_warning",
     [](HolderTest& t) {
         const auto m = t.naming("white");
         // A missing file counts as no reference: match is asked with nothing, and no warning is
         // written.
         EXPECT_EQ(t.holder.get(m), nullptr);
         EXPECT_EQ(t.recorder.calls, std::vector<std::string>{"match measurement <none>"});
         EXPECT_TRUE(t.texts_at(halvex::common::level::warning).empty());
         // Once it is there, the next get registers and loads it.
         write_reference(t.calibration_parent, "white", 250);
         // The failed search wasn't remembered. The file now lies in the parent folder of the
         // calibration's path instead of the current directory, and is found there.
         EXPECT_EQ(raw_value(t.holder.get(m)), 250);
     }},
    {"unloadable_file_warns_then_retries",
     [](HolderTest& t) {
         // Found when registered, gone as a file when loaded: a folder has taken its name.
         std::filesystem::create_directories(t.box.cwd() / "white.qv3");
         const auto m = t.naming("white");
         EXPECT_EQ(t.holder.get(m), nullptr);
         // One failed load writes two warnings, the general one and the message of the exception
         // that the holder has caught.
         EXPECT_EQ(t.texts_at(halvex::common::level::warning),
                   (std::vector<std::string>{"Could not load reference.", "file not found exception"}));
         std::filesystem::remove(t.box.cwd() / "white.qv3");
         write_reference(t.box.cwd(), "white", 200);
         EXPECT_EQ(raw_value(t.holder.get(m)), 200);
         // The count is still 2, so the successful retry added no warning of its own.
         EXPECT_EQ(t.texts_at(halvex::common::level::warning).size(), 2U);
     }},
    {"second_get_is_served_from_the_cache",
     [](HolderTest& t) {
         write_reference(t.calibration_parent, "white", 220);
         const auto m = t.naming("white");
         const auto first = t.holder.get(m);
         EXPECT_EQ(raw_value(first), 220);
         // A second measurement with an equal item gets the very same object, and the log shows a
         // single load for both.
         EXPECT_EQ(t.holder.get(t.naming("white")), first);
         EXPECT_EQ(t.count_text(" needs to be loaded."), 1U);
     }},
    {"refused_match_gives_nothing",
     [](HolderTest& t) {
         write_reference(t.box.cwd(), "white", 200);
         t.recorder.match_answer = false;
         EXPECT_EQ(t.holder.get(t.naming("white")), nullptr);
         // The reference's name appears in the call, so the file was loaded first and match
         // decided afterwards. Its refusal turns the loaded reference into an empty result.
         EXPECT_EQ(t.recorder.calls, std::vector<std::string>{"match measurement white"});
     }},
    {"session_measurement_takes_its_session_reference",
     [](HolderTest& t) {
         auto m = t.session_frame_naming(1);
         EXPECT_EQ(raw_value(t.holder.get(m)), session_ref_values[1]);
         // A file reference in a session measurement counts as none.
         write_reference(t.box.cwd(), "white", 200);
         m->addDataElement(halvex::data::literals::white_ref_name, {file_ref("white", "")});
         EXPECT_EQ(t.holder.get(m), nullptr);
     }},
    {"wrong_kind_in_session_warns",
     [](HolderTest& t) {
         // Index 0 is the dark reference while the holder was built for white ones. The cache
         // refuses it, and the holder turns the exception into warnings and an empty result.
         EXPECT_EQ(t.holder.get(t.session_frame_naming(0)), nullptr);
         EXPECT_EQ(t.count_text("Could not load reference."), 1U);
         EXPECT_EQ(t.count_text("Reference measurement has the wrong type."), 1U);
     }},
};

INSTANTIATE_TEST_SUITE_P(Holder, HolderCase, ::testing::ValuesIn(holder_rows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
