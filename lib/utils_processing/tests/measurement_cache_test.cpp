/*
 * Checks how reference measurements that are named by other measurements get registered, loaded
 * and shared. A test first puts files into the sandbox, then calls announce, which decides whether
 * a reference gets an entry, and then get, which loads the file at the first call and hands out
 * the same object afterwards. Each file is given its own small number as content, so the value
 * read back tells which file was used. Later tests cover the lazy loader on its own, without
 * announce. The last ones compare the reference keys directly, because two keys of which neither
 * is less than the other share one entry.
 */
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/ref_data_order.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/processing/lazy_load_measurement.hpp>
#include <halvex/processing/measurement_cache.hpp>

#include "reference_fixtures.hpp"
#include "session_file_registry.hpp"
#include <halvex/test/recording_sink.hpp>

namespace {
using halvex::data::MeasurementRefData;
using halvex::data::SessionFile;
using halvex::data::SessionRefData;
using halvex::processing::LazyLoadMeasurement;
using halvex::processing::MeasurementCache;
using namespace halvex::processing::testing;

// The order of the members matters: calibration_folder is computed from box, so box has to be
// declared first. GoogleTest builds a new fixture for each test, so no entry survives from one
// test to the next.
class CacheTest : public ::testing::Test {
protected:
    sandbox box;
    std::filesystem::path calibration_folder = box.root() / "calibrations";
    MeasurementCache cache{RefType::any};
};

// Where a reference file is found: its own folder ("." when empty) first, then the given folder.
struct PlaceRow {
    const char* name;
    std::optional<std::uint16_t> in_cwd;     // value of ./<name>.qv3, when written
    std::optional<std::uint16_t> in_folder;  // value of <given folder>/<name>.qv3, when written
    bool own_folder;                         // the reference names its own folder "own", holding value 7
    // The number also serves as the expected answer of announce, so a row that plants a file has
    // to use a value other than 0.
    std::uint16_t expected;                  // 0: nothing registered
};
class ReferencePlace : public CacheTest, public ::testing::WithParamInterface<PlaceRow> {};

// Files are written before announce because announce looks for them on disk and answers false when
// it finds none. In the row own_folder_before_given three files share one name, with the values 1,
// 2 and 7, and 7 has to be read back.
TEST_P(ReferencePlace, OwnFolderComesFirst)
{
    const auto& row = GetParam();
    if (row.in_cwd) {
        write_reference(box.cwd(), row.name, *row.in_cwd);
    }
    if (row.in_folder) {
        write_reference(calibration_folder, row.name, *row.in_folder);
    }
    std::string folder;
    if (row.own_folder) {
        folder = (box.root() / "own").string();
        write_reference(folder, row.name, 7);
    }
    const auto reference = file_ref(row.name, folder);
    EXPECT_EQ(cache.announce(reference, calibration_folder), row.expected != 0);
    // With nothing registered, get returns an empty pointer, which raw_value has to report as 0
    // for the row neither_place.
    EXPECT_EQ(raw_value(cache.get(reference)), row.expected);
}

INSTANTIATE_TEST_SUITE_P(Cache, ReferencePlace,
                         ::testing::Values(PlaceRow{"current_directory_only", 1, std::nullopt, false, 1},
                                           PlaceRow{"given_folder_only", std::nullopt, 2, false, 2},
                                           PlaceRow{"both_places", 1, 2, false, 1},
                                           PlaceRow{"neither_place", std::nullopt, std::nullopt, false, 0},
                                           PlaceRow{"own_folder_before_given", 1, 2, true, 7}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(CacheTest, SecondAnnounceKeepsTheLoadedMeasurement)
{
    write_reference(box.cwd(), "dark", 5);
    const auto reference = file_ref("dark", "");
    ASSERT_TRUE(cache.announce(reference, calibration_folder));
    const auto first = cache.get(reference);
    ASSERT_NE(first, nullptr);

    // An equal item from another measurement is the same entry.
    const auto same = file_ref("dark", "");
    // False here means that the entry exists already. The file is still on disk at this point, so
    // a missing file can't be the cause.
    EXPECT_FALSE(cache.announce(same, calibration_folder));
    // With the file gone, a second load would throw, so the two calls below can only succeed with
    // the object that is already held.
    std::filesystem::remove(box.cwd() / "dark.qv3");
    EXPECT_EQ(cache.get(same), first);
    EXPECT_EQ(cache.get(reference), first);
}

TEST_F(CacheTest, DeletedFileFailsUntilItIsBack)
{
    write_reference(box.cwd(), "white", 9);
    const auto reference = file_ref("white", "");
    ASSERT_TRUE(cache.announce(reference, calibration_folder));
    // The file is removed after announce but before the first get. This shows that announce only
    // registers the reference and leaves the reading to get.
    std::filesystem::remove(box.cwd() / "white.qv3");
    EXPECT_THROW(cache.get(reference), halvex::common::exception_file_not_found);
    // The second call has to throw as well. If the first failure had dropped the entry, this call
    // would return an empty pointer instead.
    EXPECT_THROW(cache.get(reference), halvex::common::exception_file_not_found);

    write_reference(box.cwd(), "white", 9);
    // There is no new announce before this call: the entry outlived both failures and the load is
    // simply tried again.
    EXPECT_EQ(raw_value(cache.get(reference)), 9);
}

TEST_F(CacheTest, DamagedFileFailsAndStaysRegistered)
{
    box.dir().write("cwd/damaged.qv3", "not a measurement");
    const auto reference = file_ref("damaged", "");
    // Registration succeeds although the content is unreadable, because announce doesn't look into
    // the file.
    ASSERT_TRUE(cache.announce(reference, calibration_folder));
    // Only the base class is expected here, so the test leaves open which error the reader reports
    // for damaged content.
    EXPECT_THROW(cache.get(reference), halvex::common::exception_base);
    write_reference(box.cwd(), "damaged", 4);
    EXPECT_EQ(raw_value(cache.get(reference)), 4);
}

TEST_F(CacheTest, FolderInPlaceOfTheFileIsNotFound)
{
    std::filesystem::create_directories(box.cwd() / "folder.qv3");
    const auto reference = file_ref("folder", "");
    // The folder has the name that is looked for, and that is enough for announce. Only get
    // notices that it isn't a file, and reports it like a missing one.
    ASSERT_TRUE(cache.announce(reference, calibration_folder));
    EXPECT_THROW(cache.get(reference), halvex::common::exception_file_not_found);
}

TEST_F(CacheTest, UnregisteredReferenceGivesNothing)
{
    // The file exists, so the empty results below come from the missing registration and not from
    // a failed search.
    write_reference(box.cwd(), "dark", 5);
    EXPECT_EQ(cache.get(file_ref("dark", "")), nullptr);
    EXPECT_EQ(cache.get(std::shared_ptr<const MeasurementRefData>()), nullptr);
    EXPECT_FALSE(cache.announce(std::shared_ptr<const MeasurementRefData>(), calibration_folder));

    // Registered in another cache only.
    MeasurementCache other{RefType::any};
    ASSERT_TRUE(other.announce(file_ref("dark", ""), calibration_folder));
    // Entries belong to one cache object: what other has registered stays unknown to cache, even
    // for an equal key.
    EXPECT_EQ(cache.get(file_ref("dark", "")), nullptr);
}

// Names from measurement files that could reach outside the folder. Each row but NUL has a file that the joined
// path would find, so only the check keeps it out.
struct NameRow {
    // Serves as the test's name, since GoogleTest allows only letters, digits and underscores
    // there, which rules out names such as "../outside".
    const char* label;
    std::string name;
    const char* planted;  // folder below the sandbox root where the file is made; nullptr: none can exist
};
class RefusedName : public CacheTest, public ::testing::WithParamInterface<NameRow> {};

TEST_P(RefusedName, IsNeverRegistered)
{
    const auto& row = GetParam();
    if (row.planted != nullptr) {
        // Takes the part after the last slash: "../outside" gives "outside" and "sub/inner" gives
        // "inner". Without a slash rfind returns npos, and npos + 1 wraps to 0, so the whole name
        // is kept.
        write_reference(box.root() / row.planted, row.name.substr(row.name.rfind('/') + 1), 3);
    }
    halvex::set_global_loglevel(halvex::common::level::debug);
    // The sink has to exist before announce runs, or the message searched for below would not be
    // recorded.
    halvex::test::scoped_recording_sink sink;
    const auto reference = file_ref(row.name, "");
    EXPECT_FALSE(cache.announce(reference, calibration_folder));
    EXPECT_EQ(cache.get(reference), nullptr);
    bool logged = false;
    for (const auto& text : sink.texts()) {
        logged = logged || text.find("is not a plain file name") != std::string::npos;
    }
    // The log text tells a refusal by the name check from a file that was merely not found. For
    // the row nul this is the only evidence, as no file can be planted for it.
    EXPECT_TRUE(logged);
}

// The row nul gives the length 6 explicitly. Built from the literal alone, the string would end at
// the NUL character and become "dark", an ordinary name.
INSTANTIATE_TEST_SUITE_P(Cache, RefusedName,
                         ::testing::Values(NameRow{"empty", "", "cwd"}, NameRow{"dot", ".", "cwd"},
                                           NameRow{"dot_dot", "..", "cwd"}, NameRow{"parent", "../outside", ""},
                                           NameRow{"sub_folder", "sub/inner", "cwd/sub"},
                                           NameRow{"backslash", "sub\\inner", "cwd"},
                                           NameRow{"nul", std::string("dark\0x", 6), nullptr}),
                         [](const auto& row) { return std::string(row.param.label); });

TEST_F(CacheTest, SessionReferenceNeedsASessionFilePath)
{
    // The extension is in upper case on purpose: it has to be accepted like ".qv3s", while ".qv3"
    // below is refused.
    const auto session = box.root() / "run.QV3S";
    write_session(session);
    EXPECT_FALSE(cache.announce(session_ref(box.root() / "run.qv3", 0)));
    EXPECT_FALSE(cache.announce(std::shared_ptr<const SessionRefData>()));
    EXPECT_EQ(cache.get(std::shared_ptr<const SessionRefData>()), nullptr);

    const auto reference = session_ref(session, 2);
    // The session file exists and holds index 2, yet without announce there is no entry and so no
    // result.
    EXPECT_EQ(cache.get(reference), nullptr);
    ASSERT_TRUE(cache.announce(reference));
    // A newly made but equal reference counts as a repeat, so announce answers false.
    EXPECT_FALSE(cache.announce(session_ref(session, 2)));
    const auto loaded = cache.get(reference);
    EXPECT_EQ(raw_value(loaded), session_ref_values[2]);
    EXPECT_EQ(cache.get(reference), loaded);
}

TEST_F(CacheTest, SessionReferenceOfMissingFileFailsUntilItIsBack)
{
    const auto session = box.root() / "later.qv3s";
    const auto reference = session_ref(session, 1);
    // Unlike a file reference, a session reference is registered without its file being there. The
    // absence shows only in get.
    ASSERT_TRUE(cache.announce(reference));
    EXPECT_THROW(cache.get(reference), halvex::common::exception_base);
    write_session(session);
    EXPECT_EQ(raw_value(cache.get(reference)), session_ref_values[1]);
}

// The kind read at an index against the cache's kind, through the open file of the registry and through a file
// opened for the one read.
struct KindRow {
    const char* name;
    RefType cache_kind;
    std::uint64_t index;  // 0 dark, 1 and 2 white
    bool open_in_registry;
    bool refused;
};
class ReferenceKind : public CacheTest, public ::testing::WithParamInterface<KindRow> {};

TEST_P(ReferenceKind, WrongKindIsRefusedOnBothPaths)
{
    const auto& row = GetParam();
    const auto session = box.root() / "kinds.qv3s";
    write_session(session);
    // Declared outside the branch so that the opened file is still alive when get runs further
    // down.
    std::shared_ptr<SessionFile> open;
    if (row.open_in_registry) {
        open = std::make_shared<SessionFile>(session, SessionFile::IOmode::read);
        halvex::processing::detail::session_file_registry::get_instance().add_ptr(session, open);
    }
    MeasurementCache typed{row.cache_kind};
    const auto reference = session_ref(session, row.index);
    // A reference of the wrong kind is registered too, because the kind is compared only when get
    // reads the measurement.
    ASSERT_TRUE(typed.announce(reference));
    if (row.refused) {
        try {
            typed.get(reference);
            // Reached only when get returns normally. An exception of another type isn't caught
            // here and fails the test as well.
            FAIL() << "a reference of the wrong kind was served";
        } catch (const halvex::common::exception_corrupted_calibration& error) {
            EXPECT_EQ(halvex::get_msgid(error.message()), "Reference measurement has the wrong type.");
        }
    } else {
        EXPECT_EQ(raw_value(typed.get(reference)), session_ref_values[row.index]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cache, ReferenceKind,
                         ::testing::Values(KindRow{"dark_in_open_file", RefType::dark, 0, true, false},
                                           KindRow{"white_for_dark_open_file", RefType::dark, 1, true, true},
                                           KindRow{"white_for_dark_private_file", RefType::dark, 1, false, true},
                                           KindRow{"dark_for_white_private_file", RefType::white, 0, false, true},
                                           KindRow{"white_private_file", RefType::white, 2, false, false},
                                           KindRow{"any_takes_white_open_file", RefType::any, 1, true, false},
                                           KindRow{"any_takes_dark_private_file", RefType::any, 0, false, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// Building the object must not read anything, so loads is still 0 before the first mesu. Two calls
// of mesu then return one object and run the callback once.
TEST_F(CacheTest, LazyMeasurementLoadsOnceAndReportsEachLoad)
{
    const auto path = write_reference(box.cwd(), "lazy", 11);
    int loads = 0;
    const LazyLoadMeasurement lazy(
        path, [&](std::shared_ptr<halvex::data::Measurement>) { ++loads; }, RefType::any);
    EXPECT_EQ(loads, 0);
    const auto first = lazy.mesu();
    EXPECT_EQ(raw_value(first), 11);
    EXPECT_EQ(first->getName(), "lazy");
    EXPECT_EQ(std::filesystem::path(first->getContainingFolderPath()), box.cwd());
    EXPECT_EQ(lazy.mesu(), first);
    EXPECT_EQ(loads, 1);
}

TEST_F(CacheTest, LazyMeasurementGivenAMeasurementIsLoaded)
{
    const auto given = cube_measurement(box.cwd(), "given", 6);
    // The path names no file: a load would fail.
    const LazyLoadMeasurement full(given, box.cwd() / "absent.qv3", nullptr, RefType::any, false, 0);
    EXPECT_EQ(full.mesu(), given);
    const LazyLoadMeasurement plain(given, RefType::white);
    EXPECT_EQ(plain.mesu(), given);

    // With an empty measurement the object falls back to its path, and the missing file makes mesu
    // throw.
    const LazyLoadMeasurement empty(nullptr, box.cwd() / "absent.qv3", nullptr, RefType::any, false, 0);
    EXPECT_THROW(empty.mesu(), halvex::common::exception_file_not_found);
}

// The keys' order decides which items share an entry.
struct OrderRow {
    const char* name;
    MeasurementRefData left;
    MeasurementRefData right;
    // When less and greater are both false the keys are equal and share an entry.
    bool less;
    bool greater;
};
class MeasurementRefOrder : public ::testing::TestWithParam<OrderRow> {};

TEST_P(MeasurementRefOrder, ComparesNameFolderTime)
{
    const auto& row = GetParam();
    EXPECT_EQ(row.left < row.right, row.less);
    // The reverse comparison is needed because a single false can't tell equal keys from a greater
    // left one.
    EXPECT_EQ(row.right < row.left, row.greater);
}

// The rows set later fields against earlier ones: {"a", "z", 9} comes before {"b", "a", 0} because
// the name decides alone. In bytes_unsigned the first byte 0xC3 is 195 and sorts after 'z', which
// is 122; as a signed char it would be -61 and sort before it.
INSTANTIATE_TEST_SUITE_P(Cache, MeasurementRefOrder,
                         ::testing::Values(OrderRow{"equal", {"a", "f", 1}, {"a", "f", 1}, false, false},
                                           OrderRow{"name_before_folder", {"a", "z", 9}, {"b", "a", 0}, true, false},
                                           OrderRow{"folder_before_time", {"a", "f", 9}, {"a", "g", 0}, true, false},
                                           OrderRow{"time", {"a", "f", -1}, {"a", "f", 0}, true, false},
                                           OrderRow{"prefix_first", {"ab", "", 0}, {"abc", "", 0}, true, false},
                                           OrderRow{"upper_case_first", {"B", "", 0}, {"a", "", 0}, true, false},
                                           OrderRow{"bytes_unsigned", {"z", "", 0}, {"\xc3\xa9", "", 0}, true, false}),
                         [](const auto& row) { return std::string(row.param.name); });

// Each pair differs in an earlier field than the pair before it. For b and c the third field
// decides, 5 against 6, although the index of b is the larger one. For c and d the path decides,
// although the third field of d is smaller.
TEST(SessionRefOrder, IndexDecidesLast)
{
    const SessionRefData a{"r", "s.qv3s", 5, 1};
    const SessionRefData b{"r", "s.qv3s", 5, 2};
    const SessionRefData c{"r", "s.qv3s", 6, 0};
    const SessionRefData d{"r", "t.qv3s", 0, 0};
    EXPECT_TRUE(a < b);
    EXPECT_FALSE(b < a);
    EXPECT_TRUE(b < c);
    EXPECT_TRUE(c < d);
    EXPECT_FALSE(a < SessionRefData("r", "s.qv3s", 5, 1));
}

}  // namespace
