/*
 * Exercises settings_file, which merges the settings files of one directory into a single document
 * and serves typed reads from it. Most tests write files into a temporary directory, attach a
 * recording sink, build the store and then compare values and log texts. The sink has to exist
 * before the store, because the messages about files are logged while the store is being built.
 * Bad XML or a schema violation stops the build with an exception, whereas entries that can't be
 * read or exceed a bound are skipped with a warning. The last tests cover the process-wide
 * instance and the rule for secret keys.
 */
#include <halvex/common/settings_file.hpp>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/settings_secrets.hpp>
#include <halvex/common/version.hpp>
#include <halvex/common/xml_property.hpp>

#include <halvex/test/build_paths.hpp>
#include <halvex/test/recording_sink.hpp>
#include <halvex/test/settings_document.hpp>
#include <halvex/test/temp_directory.hpp>

namespace {
using halvex::common::key_default;
using halvex::common::settings_file;
using halvex::test::settings_document;
using halvex::test::temp_directory;

// Looks for a complete log text, not a fragment, and doesn't care where in the log it stands.
bool contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

TEST(SettingsFile, MergesEverySettingsFileWhateverTheCaseOfItsExtension)
{
    temp_directory dir;
    dir.write("core.settings", settings_document(R"(<property id="a" value="1"/>)"));
    dir.write("extra.SeTTings", settings_document(R"(<property id="b" value="2"/>)"));
    // Content that is not XML would make the build throw if the file were picked up, so loading
    // without an exception already shows that it was skipped.
    dir.write("notes.txt", "not xml at all");
    // Only the last extension counts, and here that is .bak.
    dir.write("core.settings.bak", "not xml at all");
    halvex::test::scoped_recording_sink sink;
    const settings_file store(dir.path());
    EXPECT_EQ(store.get<int>("a", 0), 1);
    EXPECT_EQ(store.get<int>("b", 0), 2);
    EXPECT_TRUE(
        contains(sink.texts(), "Searching for settings files. Ignoring '" + (dir.path() / "notes.txt").string() + "'"));
    EXPECT_TRUE(contains(sink.texts(),
                         "Searching for settings files. Including '" + (dir.path() / "extra.SeTTings").string() + "'"));
}

// Fixes the serialised form down to tabs and attribute order. The root carries the build
// description as its version, and elements nested in a property survive the merge.
TEST(SettingsFile, MergedDocumentCarriesVersionAndNamespace)
{
    temp_directory dir;
    dir.write("core.settings", settings_document(R"(<property id="a" value="1"><extra k="v"/></property>)"));
    const settings_file store(dir.path());
    const std::string expected = "<settings version=\"" + halvex::common::version::build_description() + "\" xmlns=\"" +
                                 halvex::common::settings_namespace_uri() +
                                 "\">\n\t<property id=\"a\" value=\"1\">\n\t\t<extra k=\"v\" />\n\t</property>\n"
                                 "</settings>\n";
    EXPECT_EQ(store.to_string(), expected);
}

struct EmptyCase {
    const char* name;
    // When false the path is never created, which adds one more warning but still doesn't make the
    // constructor throw.
    bool create_directory;
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const EmptyCase& row, std::ostream* out)
{
    *out << row.name;
}

class SettingsFileEmpty : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(SettingsFileEmpty, WarnsAndGivesDefaults)
{
    temp_directory dir;
    // A subdirectory is used so that it can be missing while the temporary directory around it
    // exists and is cleaned up as usual.
    const auto path = dir.path() / "settings";
    if (GetParam().create_directory) {
        std::filesystem::create_directory(path);
    }
    halvex::test::scoped_recording_sink sink;
    const settings_file store(path);
    std::vector<std::string> warnings;
    // Informational messages about the search are left out, so the comparison covers the warnings
    // alone.
    for (const auto& record : sink.records()) {
        if (record.level == halvex::common::level::warning) {
            warnings.push_back(record.text);
        }
    }
    std::vector<std::string> expected;
    // Order matters in the comparison: the missing directory is reported first, then the absence
    // of files, which both rows share.
    if (!GetParam().create_directory) {
        expected.push_back("Required directory '" + path.string() + "' not found.");
    }
    expected.push_back("No settings files found.");
    EXPECT_EQ(warnings, expected);
    EXPECT_FALSE(store.get_property("a"));
    EXPECT_EQ(store.get<int>("a", 5), 5);
    // key_default carries the key and the fallback together; it has to behave like the
    // two-argument get().
    EXPECT_EQ(store.get(key_default<std::string, std::string>{"s", "d"}), "d");
}

INSTANTIATE_TEST_SUITE_P(Directories, SettingsFileEmpty,
                         ::testing::Values(EmptyCase{"missing_directory", false}, EmptyCase{"empty_directory", true}),
                         [](const auto& row) { return std::string(row.param.name); });

// A directory that must not build a store: which files, which exception, which error line.
struct BadDirectory {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
    // Each handler in the test checks this flag, so an exception of the other kind fails the row
    // even when its message matches.
    bool xml_error;           // exception_xml_error, else exception_parse_error
    std::string message;      // the exception's message
    // When empty, the test skips the check for that line; it doesn't assert that the line is
    // absent.
    std::string failed_file;  // named in "Schema verification failed for '...'." when not empty
};

// Names the row in test listings instead of dumping its bytes.
void PrintTo(const BadDirectory& row, std::ostream* out)
{
    *out << row.name;
}

class SettingsFileRejects : public ::testing::TestWithParam<BadDirectory> {};

TEST_P(SettingsFileRejects, ThrowsAndReports)
{
    temp_directory dir;
    // Several files can be written for one row, which is how a clash between two individually
    // valid files is set up.
    for (const auto& [name, content] : GetParam().files) {
        dir.write(name, content);
    }
    halvex::test::scoped_recording_sink sink;
    // Both handlers compare the message as well as the type. FAIL() returns from the test, so the
    // log checks below run only after an exception was caught.
    try {
        const settings_file store(dir.path());
        FAIL() << "no exception";
    } catch (const halvex::common::exception_xml_error& error) {
        EXPECT_TRUE(GetParam().xml_error);
        EXPECT_EQ(halvex::get_msgid(error.message()), GetParam().message);
    } catch (const halvex::common::exception_parse_error& error) {
        EXPECT_FALSE(GetParam().xml_error);
        EXPECT_EQ(halvex::get_msgid(error.message()), GetParam().message);
    }
    // Read after the exception, since the log lines have to be written even though no store came
    // into being.
    const auto texts = sink.texts();
    EXPECT_TRUE(contains(texts, "Failed to initialize settings"));
    if (!GetParam().failed_file.empty()) {
        EXPECT_TRUE(contains(texts, "Schema verification failed for '" +
                                        (dir.path() / GetParam().failed_file).string() + "'."));
    }
}

// Expected when the files pass one by one and only their combination breaks a rule, so no single
// file can be blamed.
const std::string merged_message =
    "Merged '.settings' is invalid. Clear settings directory user/settings and re-install application.";
const std::string settings_ns = halvex::common::settings_namespace_uri();

// The same key twice is refused both inside one file and across two, but with different messages:
// the first names the file, the second speaks of the merged document. A root that reaches the
// right namespace through a prefix is refused as well, although plain XML rules treat it as the
// same element. Only text that is not well-formed gives the XML error.
INSTANTIATE_TEST_SUITE_P(
    Directories, SettingsFileRejects,
    ::testing::Values(BadDirectory{"duplicate_key_in_one_file",
                                   {{"a.settings",
                                     settings_document(R"(<property id="k" value="1"/><property id="k" value="2"/>)")}},
                                   false,
                                   "parse error exception",
                                   "a.settings"},
                      BadDirectory{"duplicate_key_across_files",
                                   {{"a.settings", settings_document(R"(<property id="k" value="1"/>)")},
                                    {"b.settings", settings_document(R"(<property id="k" value="2"/>)")}},
                                   false,
                                   merged_message,
                                   ""},
                      BadDirectory{"missing_namespace",
                                   {{"a.settings", R"(<settings version="1"><property id="k" value="1"/></settings>)"}},
                                   false,
                                   "parse error exception",
                                   "a.settings"},
                      BadDirectory{"prefixed_root",
                                   {{"a.settings", "<s:settings xmlns:s=\"" + settings_ns + "\" version=\"1\"/>"}},
                                   false,
                                   "parse error exception",
                                   "a.settings"},
                      BadDirectory{"no_version",
                                   {{"a.settings", "<settings xmlns=\"" + settings_ns + "\"/>"}},
                                   false,
                                   "parse error exception",
                                   "a.settings"},
                      BadDirectory{"foreign_element",
                                   {{"a.settings", settings_document(R"(<option id="k" value="1"/>)")}},
                                   false,
                                   "parse error exception",
                                   "a.settings"},
                      BadDirectory{"not_well_formed", {{"a.settings", "<settings"}}, true, "xml error exception", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// An entry of a settings directory that must be ignored, with one warning naming it, while a good file
// next to it still loads.
struct HostileEntry {
    const char* name;
    // Creates the entry at the given path, whose name already has the settings extension, so the
    // search will find it.
    void (*make)(const std::filesystem::path& entry);
    std::string warning;  // the warning, {file} standing for the entry's path
};

// Names the row in test listings.
void PrintTo(const HostileEntry& row, std::ostream* out)
{
    *out << row.name;
}

void make_pipe(const std::filesystem::path& entry)
{
    // Opening a pipe for reading normally waits for a writer, and there is none. A failed
    // assertion here leaves only this helper, not the calling test.
    ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
}

void make_link_to_dev_zero(const std::filesystem::path& entry)
{
    // The link leads to a character device that delivers zeros without end, so the type of the
    // target has to be judged and not the link itself.
    std::filesystem::create_symlink("/dev/zero", entry);
}

void make_dangling_link(const std::filesystem::path& entry)
{
    // The target lies in the same temporary directory and is never created, so following the link
    // fails.
    std::filesystem::create_symlink(entry.parent_path() / "gone.xml", entry);
}

// Reading starts at address 0, which is not mapped in the process, so opening succeeds but the
// first read fails.
void make_link_to_proc_mem(const std::filesystem::path& entry)
{
    // A regular file to stat, but reading it fails.
    std::filesystem::create_symlink("/proc/self/mem", entry);
}

void make_oversized(const std::filesystem::path& entry)
{
    // Well-formed, one byte over the default bound; its key must not load.
    std::string text = settings_document(R"(<property id="big" value="x"/>)");
    // Taken from the default limits, so the file follows a changed default; the expected warning
    // in the table spells out the number and does not.
    const std::size_t bound = halvex::common::settings_limits{}.max_file_bytes;
    // The offset 7 skips value=" and lands on the single x, so the padding goes inside the
    // attribute. Adding bound + 1 - size characters makes the text exactly bound + 1 bytes long,
    // 4194305 with the default.
    text.insert(text.find("value=\"x") + 7, bound + 1 - text.size(), 'x');
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the store reads it.
    std::ofstream(entry, std::ios::binary) << text;
}

void make_too_deep(const std::filesystem::path& entry)
{
    // Small, but nested 10,000 levels deep inside a property's content.
    constexpr int levels = 10000;
    // 10,000 opening and closing tags take about 70,000 bytes, far below the size bound, so only
    // the depth can be the ground for ignoring the file.
    std::string nested;
    for (int i = 0; i < levels; ++i) {
        nested += "<a>";
    }
    for (int i = 0; i < levels; ++i) {
        nested += "</a>";
    }
    std::ofstream(entry, std::ios::binary) << settings_document(R"(<property id="big">)" + nested + "</property>");
}

class SettingsFileBounds : public ::testing::TestWithParam<HostileEntry> {};

TEST_P(SettingsFileBounds, IgnoresTheEntryWithOneWarningAndLoadsTheRest)
{
    // Without the bounds a pipe blocks for ever and /dev/zero grows until memory runs out: a generous
    // alarm ends such a run as a failure instead of leaving it to hang.
    ::alarm(120);
    temp_directory dir;
    dir.write("good.settings", settings_document(R"(<property id="good" value="1"/>)"));
    // The same name is used for each kind of entry, and its extension makes the store try to load
    // it.
    const auto entry = dir.path() / "hostile.settings";
    GetParam().make(entry);
    halvex::test::scoped_recording_sink sink;
    const settings_file store(dir.path());
    ::alarm(0);
    // Shows that skipping the bad entry did not end the loading as a whole.
    EXPECT_EQ(store.get<int>("good", 0), 1);
    // Two of the rows hold well-formed text with this key; finding it would mean that part of an
    // ignored file had been merged.
    EXPECT_FALSE(store.get_property("big"));
    std::string expected = GetParam().warning;
    // Six is the length of the placeholder {file}. The path is known only at run time, so the
    // table can't contain it.
    expected.replace(expected.find("{file}"), 6, entry.string());
    std::vector<std::string> warnings;
    for (const auto& record : sink.records()) {
        // Smaller levels are more severe, so errors are collected too and would break the
        // comparison with a single warning.
        if (record.level <= halvex::common::level::warning) {  // warning or more severe
            warnings.push_back(record.text);
        }
    }
    EXPECT_EQ(warnings, std::vector<std::string>{expected});
}

// The numbers in these texts are the default limits of settings_limits; changing a default means
// changing the matching row.
INSTANTIATE_TEST_SUITE_P(
    Entries, SettingsFileBounds,
    ::testing::Values(
        HostileEntry{"named_pipe", make_pipe, "Settings file '{file}' is not a regular file; it is ignored."},
        HostileEntry{"link_to_dev_zero", make_link_to_dev_zero,
                     "Settings file '{file}' is not a regular file; it is ignored."},
        HostileEntry{"dangling_link", make_dangling_link, "Settings file '{file}' cannot be read; it is ignored."},
        HostileEntry{"link_to_proc_self_mem", make_link_to_proc_mem,
                     "Settings file '{file}' cannot be read; it is ignored."},
        HostileEntry{"oversized", make_oversized,
                     "Settings file '{file}' is larger than 4194304 bytes; it is ignored."},
        HostileEntry{"too_deep", make_too_deep,
                     "Settings file '{file}' nests elements deeper than 32 levels; it is ignored."}),
    [](const auto& row) { return std::string(row.param.name); });

// Many files, each within the bound of one, are bounded as a whole: the files past the directory's bound (in name
// order) are ignored with one warning each, the others load.
TEST(SettingsFileBounds, DirectoryAsAWholeIsBounded)
{
    temp_directory dir;
    halvex::common::settings_limits limits;
    // Small limits are passed in so that a handful of short files can reach both of them.
    limits.max_files = 3;
    limits.max_total_bytes = 4096;
    // Blanks make a file longer without adding a property, so size is varied independently of
    // content.
    const std::string padding(1500, ' ');
    // The first two take about 3.4 KB together and the third would bring the total to about 5.1
    // KB, past 4096.
    for (const char* name : {"a", "b", "c"}) {
        // Three files of about 1.7 KB: the third does not fit the byte bound.
        dir.write(std::string(name) + ".settings",
                  settings_document("<property id=\"" + std::string(name) + "\" value=\"1\"/>" + padding));
    }
    // "d" still fits because the skipped "c" counts neither as a file nor towards the bytes: it is
    // the third file loaded. "e" then fails on the number of files, not on size.
    for (const char* name : {"d", "e"}) {
        // Small enough for the byte bound; "e" is the fourth file loaded.
        dir.write(std::string(name) + ".settings",
                  settings_document("<property id=\"" + std::string(name) + "\" value=\"1\"/>"));
    }
    halvex::test::scoped_recording_sink sink;
    const settings_file store(dir.path(), limits);
    EXPECT_EQ(store.get<int>("a", 0), 1);
    EXPECT_EQ(store.get<int>("b", 0), 1);
    // Skipping "c" must not stop the search, as the read of "d" below confirms.
    EXPECT_FALSE(store.get_property("c"));
    EXPECT_EQ(store.get<int>("d", 0), 1);
    EXPECT_FALSE(store.get_property("e"));
    std::vector<std::string> warnings;
    for (const auto& record : sink.records()) {
        if (record.level <= halvex::common::level::warning) {
            warnings.push_back(record.text);
        }
    }
    // Both bounds give the same text, so it doesn't tell which of the two was reached.
    const auto past = [&](const char* name) {
        return "Settings file '" + (dir.path() / (std::string(name) + ".settings")).string() +
               "' would take the settings directory past 3 files or 4096 bytes; it is ignored.";
    };
    // The order of the warnings follows the order of the names.
    EXPECT_EQ(warnings, (std::vector<std::string>{past("c"), past("e")}));
}

// Typed reads: the value text, the read and what it must give.
class SettingsFileReads : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The keys cover a number followed by letters, plain letters, an empty value, a missing
        // value attribute and a number too large for its type. The file must be written before the
        // store below is built, since the constructor reads the directory.
        dir_.write("core.settings", settings_document(R"(
            <property id="int_letters" value="12abc"/>
            <property id="letters" value="abc"/>
            <property id="empty" value=""/>
            <property id="no_value"/>
            <property id="on" value="on"/>
            <property id="seven" value="7"/>
            <property id="zero" value="0"/>
            <property id="float" value="0.25"/>
            <property id="huge" value="1e999"/>)"));
        store_ = std::make_unique<settings_file>(dir_.path());
    }
    // Declared before the store and therefore destroyed after it, so the directory outlasts the
    // store.
    temp_directory dir_;
    // Held by pointer because it can only be built in SetUp(), once the directory has its file.
    std::unique_ptr<settings_file> store_;
};

// A read gives the default when no leading number can be taken, when the attribute is missing,
// when the key is absent or when the number overflows. So "12abc" gives 12, "abc" gives -1, and
// 1e999 read as float gives 1. The default -1 differs from 0, so a failed conversion that returned
// 0 would be noticed.
TEST_F(SettingsFileReads, NumbersReadLeadingDigitsOrDefault)
{
    EXPECT_EQ(store_->get<int>("int_letters", -1), 12);
    EXPECT_EQ(store_->get<int>("letters", -1), -1);
    EXPECT_EQ(store_->get<int>("no_value", -1), -1);
    EXPECT_EQ(store_->get(key_default<std::string, int>{"seven", 0}), 7);
    EXPECT_FLOAT_EQ(store_->get(key_default<std::string, float>{"float", 1.0f}), 0.25f);
    EXPECT_FLOAT_EQ(store_->get(key_default<std::string, float>{"huge", 1.0f}), 1.0f);
    EXPECT_DOUBLE_EQ(store_->get<double>("float", 1.0), 0.25);
    EXPECT_DOUBLE_EQ(store_->get<double>("absent", 1.5), 1.5);
}

// "on" and the number 7 read as true and 0 reads as false.
TEST_F(SettingsFileReads, BooleansAndTexts)
{
    EXPECT_TRUE(store_->get<bool>("on", false));
    EXPECT_TRUE(store_->get<bool>("seven", false));
    EXPECT_FALSE(store_->get<bool>("zero", true));
    // Asked once with true and once with false, because text that is neither a number nor a known
    // word has to return whichever default was given.
    EXPECT_TRUE(store_->get<bool>("letters", true));
    EXPECT_FALSE(store_->get(key_default<std::string, bool>{"letters", false}));
    // An empty value is a value and wins over the default; only a property without the attribute
    // falls back to it.
    EXPECT_EQ(store_->get(key_default<std::string, std::string>{"empty", "d"}), "");
    EXPECT_EQ(store_->get(key_default<std::string, std::string>{"no_value", "d"}), "d");
    EXPECT_STREQ(store_->get_property("letters").node().attribute("value").value(), "abc");
}

// Covers the three states a key can be in: present with a value, present without the attribute,
// and absent. The first two change the existing property, the last one adds a new property.
TEST_F(SettingsFileReads, ForcePropertyChangesInPlaceOrAppends)
{
    store_->force_property("seven", "8");
    store_->force_property("no_value", "x");
    store_->force_property("new_key", "n");
    EXPECT_EQ(store_->get<int>("seven", 0), 8);
    EXPECT_EQ(store_->get(key_default<std::string, std::string>{"no_value", "d"}), "x");
    // The missing next sibling shows that the new property went to the end of the document.
    const pugi::xml_node last = store_->get_property("new_key").node();
    EXPECT_STREQ(last.attribute("value").value(), "n");
    EXPECT_FALSE(last.next_sibling());
}

TEST(SettingsFileSecrets, TextsLoggedOrStoredNeverHoldSecretValues)
{
    temp_directory dir;
    // Marks a key as secret by registration, next to the keys that count as secret by their names.
    // It is done before the store is built, so the key is known for all the output that follows.
    halvex::common::register_secret_settings_key("vendor_token");
    dir.write("core.settings", settings_document(R"(
        <property id="service_password" value="hunter2"/>
        <property id="unlock_seed_file" value="/secret/path/seed"/>
        <property id="Cloud_SECRET" value="s3cr3t"><blob>s3cr3t-child</blob></property>
        <property id="vendor_token" value="tok-123"/>
        <property id="camera_name" value="visible"/>)"));
    // Attached before the store is built, so messages from loading are searched as well as the
    // explicit dump.
    halvex::test::scoped_recording_sink sink;
    const settings_file store(dir.path());
    store.log_current_settings();
    const std::string text = store.to_string();
    // Joining the entries lets one search cover the whole log.
    std::string logged;
    for (const auto& entry : sink.texts()) {
        logged += entry + "\n";
    }
    // One listed value also begins the text of a child element, so a single search covers both the
    // attribute and the nested content. That property's id has mixed case, so the match must not
    // depend on case.
    for (const char* secret : {"hunter2", "/secret/path/seed", "s3cr3t", "tok-123"}) {
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(logged.find(secret), std::string::npos) << secret;
    }
    // Without this check an empty or fully hidden document would pass the searches above.
    EXPECT_NE(text.find("value=\"visible\""), std::string::npos);
    // The id stays readable and only the value is replaced, so a reader can still see that the key
    // is set.
    EXPECT_NE(text.find("id=\"service_password\" value=\"[redacted]\""), std::string::npos);
    EXPECT_NE(logged.find("current settings: "), std::string::npos);
    // Reads still see the real value.
    EXPECT_EQ(store.get(key_default<std::string, std::string>{"service_password", ""}), "hunter2");
}

TEST(SettingsFileDeprecated, VariableIsReportedAndIgnored)
{
    // The last argument makes setenv replace a value already present in the environment.
    ASSERT_EQ(setenv("SLOWFPS", "99", 1), 0);
    temp_directory dir;
    dir.write("core.settings", settings_document(R"(<property id="view_fps" value="5"/>)"));
    halvex::test::scoped_recording_sink sink;
    const settings_file store(dir.path());
    bool found = false;
    for (const auto& entry : sink.texts()) {
        // rfind() with position 0 matches only at the start of the text, so it works as a prefix
        // test. The path between the two checked fragments depends on the machine and is left
        // open.
        if (entry.rfind("Detected environment variable \"SLOWFPS\". This environment variable is ignored. Instead set "
                        "view_fps in ",
                        0) == 0) {
            found = entry.find("/user/settings/core.settings. Delete this environment variable to avoid this "
                               "message.") != std::string::npos;
        }
    }
    EXPECT_TRUE(found);
    // The file says 5 and the variable says 99, so the result shows which of them was used.
    EXPECT_EQ(store.get<int>("view_fps", 0), 5);
}

TEST(ShippedSettings, LoadAndSelectTheNormalScheduler)
{
    // The repository's default settings directory.
    const auto directory = halvex::test::source_dir() / "share" / "settings";
    // Fatal, because a missing directory would only produce warnings and defaults, and the reads
    // below would then fail for a misleading reason.
    ASSERT_TRUE(std::filesystem::is_regular_file(directory / "core.settings"));
    halvex::test::scoped_recording_sink sink;
    const settings_file store(directory);
    EXPECT_EQ(store.get(key_default<std::string, std::string>{"processing_thread_scheduler", ""}), "SCHED_OTHER");
    EXPECT_EQ(store.get(key_default<std::string, std::string>{"camera_driver_thread_scheduler", ""}), "SCHED_OTHER");
    // Larger levels are less severe, so this demands that the default settings load without a
    // warning or an error.
    for (const auto& record : sink.records()) {
        EXPECT_GT(record.level, halvex::common::level::warning) << record.text;
    }
}

// The process-wide store: each test runs in its own process.
TEST(SettingsFileInstance, FailedFirstBuildIsRetriedWithTheNextDirectory)
{
    // The bad directory fails the first build, the good one must then succeed, and the other one
    // must be ignored because a store exists by that time.
    temp_directory bad;
    bad.write("a.settings", "<settings");
    temp_directory good;
    good.write("a.settings", settings_document(R"(<property id="k" value="3"/>)"));
    temp_directory other;
    other.write("a.settings", settings_document(R"(<property id="k" value="4"/>)"));
    // The exception must leave no half-built instance behind, or the next call would not try the
    // new directory.
    EXPECT_THROW(settings_file::instance(bad.path().string()), halvex::common::exception_xml_error);
    settings_file& store = settings_file::instance(good.path().string());
    EXPECT_EQ(store.get<int>("k", 0), 3);
    // Comparing addresses shows that the existing store is returned. The ignored directory holds 4
    // for the same key, so a reload would also show in the final read.
    EXPECT_EQ(&settings_file::instance(other.path().string()), &store);
    EXPECT_EQ(&settings_file::instance(""), &store);
    EXPECT_EQ(settings_file::instance("").get<int>("k", 0), 3);
}

TEST(SettingsFileInstance, ConcurrentFirstCallsShareOneStore)
{
    temp_directory dir;
    dir.write("a.settings", settings_document(R"(<property id="k" value="6"/>)"));
    const std::string path = dir.path().string();
    // One slot per thread, so the threads never write to the same element.
    const settings_file* seen[4] = {};
    {
        // Leaving the block joins the threads, so the slots are filled before they are compared.
        std::vector<std::jthread> threads;
        for (auto& slot : seen) {
            // slot names the array element itself, so capturing it by reference stays valid after
            // the loop moves on. The path is shared but only read.
            threads.emplace_back([&slot, &path] { slot = &settings_file::instance(path); });
        }
    }
    // The calls race to build the store, and equal addresses show that only one result was handed
    // out.
    for (const settings_file* store : seen) {
        EXPECT_EQ(store, seen[0]);
    }
    EXPECT_EQ(seen[0]->get<int>("k", 0), 6);
}

// A name counts as secret by how it ends, in either case: otp_seed_file matches, but
// seed_file_count does not, although it contains the same words.
TEST(SecretSettingsKeys, NamingRuleAndRegistry)
{
    using halvex::common::is_secret_settings_key;
    EXPECT_TRUE(is_secret_settings_key("otp_seed_file"));
    EXPECT_TRUE(is_secret_settings_key("OTP_SEED"));
    EXPECT_TRUE(is_secret_settings_key("db_password"));
    EXPECT_FALSE(is_secret_settings_key("seed_file_count"));
    EXPECT_FALSE(is_secret_settings_key("processing_thread_priority"));
    // Asked before and after the registration, so the change can only come from that call and not
    // from the name.
    EXPECT_FALSE(is_secret_settings_key("my_key"));
    halvex::common::register_secret_settings_key("my_key");
    EXPECT_TRUE(is_secret_settings_key("my_key"));
}
}  // namespace
