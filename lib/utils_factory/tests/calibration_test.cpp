// Constructing a calibration: parsing, the delta merge, the records read at construction.
#include <halvex/factory/calibration.hpp>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/version.hpp>
#include <halvex/factory/module_registry.hpp>

#include "factory_test_support.hpp"

namespace {
using halvex::factory::Calibration;
using halvex::test::calibration_document;

// The stored-delta argument is filled exactly when a delta is given, so both are set or both are
// absent. Its text, "stored delta", differs from the delta that gets parsed, which lets a test
// tell the kept bytes from the merged document. The empty second argument means that no stored
// bytes are handed over.
std::shared_ptr<Calibration> make_calibration(const std::string& text, std::optional<std::string> delta = {},
                                              bool with_devices = true)
{
    return std::make_shared<Calibration>(text, "", "init_id.xml", "/calibrations/cam/init.xml", with_devices,
                                         delta ? std::optional<std::string>("stored delta") : std::nullopt, delta);
}

struct ConstructorRow {
    const char* name;
    std::string text;
    // std::nullopt means no delta at all. An empty string still counts as a delta and has to be
    // parsed, which is why the row "empty_delta" expects a failure.
    std::optional<std::string> delta;
    // The exception is caught by its base class, so the row brings a predicate that checks the
    // dynamic type.
    std::function<bool(const halvex::common::exception_base&)> is_expected;
    // Compared with the message id taken from the exception's message, not with what() in whatever
    // wording it has.
    const char* message;
};
// GoogleTest finds PrintTo by argument-dependent lookup and uses it to show the parameter. Without
// it the struct would be printed as raw bytes.
void PrintTo(const ConstructorRow& row, std::ostream* out)
{
    *out << row.name;
}

bool unspecified(const halvex::common::exception_base& error)
{
    // The cast works on a pointer, so another type gives null instead of throwing std::bad_cast.
    // Classes derived from the target match as well.
    return dynamic_cast<const halvex::common::exception_unspecified*>(&error) != nullptr;
}
bool xml_error(const halvex::common::exception_base& error)
{
    return dynamic_cast<const halvex::common::exception_xml_error*>(&error) != nullptr;
}

class CalibrationRejects : public ::testing::TestWithParam<ConstructorRow> {};

// Three outcomes fail here: no exception, an exception_base of the wrong type or message, and an
// exception outside that hierarchy, which passes the handler and is reported by GoogleTest itself.
TEST_P(CalibrationRejects, Document)
{
    const auto& row = GetParam();
    try {
        make_calibration(row.text, row.delta);
        // FAIL() records a fatal failure and returns from the test body, so an accepted document
        // never gets to the checks in the handler.
        FAIL() << "constructed";
    } catch (const halvex::common::exception_base& error) {
        EXPECT_TRUE(row.is_expected(error)) << error.what();
        EXPECT_EQ(halvex::get_msgid(error.message()), row.message);
    }
}

// A complete calibration with display name "Cam" and serial number "42". It stands ahead of the
// tables because objects in one source file are initialised in the order of their definitions.
const std::string good = calibration_document("");
const char* init_failure = "Could not load calibration (init) file.";
const char* delta_failure = "Could not load calibration (delta) file.";

// The rows fall into two groups. Text that cannot be parsed gives the unspecified exception, with
// a message that says whether the calibration or the delta was at fault; the delta rows use a good
// calibration so that only the delta can fail. Well-formed XML that lacks the product, its display
// name, the serial number or its value, or that has another root element, gives the XML error.
INSTANTIATE_TEST_SUITE_P(
    Table, CalibrationRejects,
    ::testing::Values(
        ConstructorRow{"empty_text", "", std::nullopt, unspecified, init_failure},
        ConstructorRow{"malformed_xml", "<configuration><product>", std::nullopt, unspecified, init_failure},
        ConstructorRow{"malformed_delta", good, "<configuration", unspecified, delta_failure},
        ConstructorRow{"empty_delta", good, "", unspecified, delta_failure},
        ConstructorRow{"no_product", "<configuration/>", std::nullopt, xml_error, "xml error exception"},
        ConstructorRow{"no_display_name",
                       R"(<configuration><product plugin="X"><property id="serialNumber" value="1"/></product>)"
                       "</configuration>",
                       std::nullopt, xml_error, "xml error exception"},
        ConstructorRow{"no_serial", R"(<configuration><product displayName="A"/></configuration>)", std::nullopt,
                       xml_error, "xml error exception"},
        ConstructorRow{"serial_without_value",
                       R"(<configuration><product displayName="A"><property id="serialNumber"/></product>)"
                       "</configuration>",
                       std::nullopt, xml_error, "xml error exception"},
        ConstructorRow{"other_root",
                       R"(<settings><product displayName="A"><property id="serialNumber" value="1"/></product>)"
                       "</settings>",
                       std::nullopt, xml_error, "xml error exception"}),
    [](const auto& row) { return std::string(row.param.name); });

struct MergeRow {
    const char* name;
    std::string calibration;
    std::string delta;
    // Receives the merged calibration together with the sink, which holds what was logged during
    // construction, so a row can check both.
    std::function<void(const Calibration&, const halvex::test::scoped_recording_sink&)> check;
};
void PrintTo(const MergeRow& row, std::ostream* out)
{
    *out << row.name;
}

class DeltaMerge : public ::testing::TestWithParam<MergeRow> {};

TEST_P(DeltaMerge, Corrects)
{
    // Must exist before the calibration is built, because the "Loaded delta file" line is written
    // during construction.
    halvex::test::scoped_recording_sink sink;
    const auto calibration = make_calibration(GetParam().calibration, GetParam().delta);
    GetParam().check(*calibration, sink);
}

// Lists the direct children in document order, each by its "id" attribute or, without one, by its
// element name. Keeping the order lets a row check where the merge put a node and not only that it
// is there.
std::vector<std::string> child_names(const pugi::xml_node& node)
{
    std::vector<std::string> names;
    for (const auto& child : node.children()) {
        names.push_back(child.attribute("id") ? child.attribute("id").value() : child.name());
    }
    return names;
}

// Each row merges a small delta into a calibration and looks at one effect: elements matched by
// id, new elements, text, root attributes, the log line and the replacement of a mark element.
INSTANTIATE_TEST_SUITE_P(
    Table, DeltaMerge,
    ::testing::Values(
        MergeRow{"value_replaced", good,
                 R"(<configuration><product><property id="serialNumber" value="43"/></product></configuration>)",
                 [](const Calibration& calibration, const auto&) {
                     EXPECT_EQ(calibration.getProductData()->serial_number(), "43");
                     // The delta's product element has no displayName, so this shows that
                     // attributes the delta leaves out keep the calibration's value.
                     EXPECT_EQ(calibration.getProductData()->display_name(), "Cam");
                 }},
        MergeRow{"new_id_appended", calibration_document("", "TestProduct"),
                 R"(<configuration><product><property id="gain" value="2"/></product></configuration>)",
                 [](const Calibration& calibration, const auto&) {
                     // No property with the id "gain" exists in the calibration, so it is added
                     // behind "serialNumber" instead of replacing it.
                     EXPECT_EQ(child_names(calibration.extract_node("product")),
                               (std::vector<std::string>{"serialNumber", "gain"}));
                 }},
        MergeRow{"text_appended_after_the_calibrations", calibration_document("<note>first</note>"),
                 "<configuration><note>second</note></configuration>",
                 [](const Calibration& calibration, const auto&) {
                     // In pugixml text() refers to the first text child only. After the merge the
                     // element has two text children, so "second" is reached through last_child().
                     EXPECT_STREQ(calibration.extract_node("note").text().get(), "first");
                     EXPECT_STREQ(calibration.extract_node("note").last_child().value(), "second");
                 }},
        MergeRow{"annotation_name_from_the_delta",
                 R"(<configuration annotation_key="k"><product displayName="Cam">)"
                 R"(<property id="serialNumber" value="42"/></product></configuration>)",
                 R"(<configuration annotation_name="fix 1"/>)",
                 [](const Calibration& calibration, const auto& sink) {
                     // The key comes from the calibration and the name from the delta, so the root
                     // element must end up with the attributes of both.
                     EXPECT_EQ(calibration.getAnnotationName(), std::optional<std::string>("fix 1"));
                     EXPECT_EQ(calibration.getAnnotationKey(), std::optional<std::string>("k"));
                     EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::info),
                               std::vector<std::string>{"Loaded delta file with name fix 1."});
                 }},
        MergeRow{"without_annotation_name", good, "<configuration/>",
                 [](const Calibration& calibration, const auto& sink) {
                     EXPECT_EQ(calibration.getAnnotationName(), std::nullopt);
                     EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::info),
                               std::vector<std::string>{"Loaded delta file."});
                 }},
        MergeRow{"mark_replaced",
                 calibration_document(R"(<group><mark id="m"/><property id="after" value="1"/></group>)"),
                 R"(<configuration><group><mark id="m"><property id="a" value="1"/><property id="b" value="2"/>)"
                 R"(</mark></group></configuration>)",
                 [](const Calibration& calibration, const auto&) {
                     // The mark element itself is gone and its delta children stand in its place.
                     // Had they been appended to the group, the order would be "after", "a", "b".
                     EXPECT_EQ(child_names(calibration.extract_node("group")),
                               (std::vector<std::string>{"a", "b", "after"}));
                 }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Calibration, KeepsItsIdentityAndRecords)
{
    // The delta is empty but present, so make_calibration also passes the stored delta that the
    // record below is compared with.
    const auto calibration = make_calibration(calibration_document(""), "<configuration/>");
    EXPECT_EQ(calibration->getUniqueId(), "init_id.xml");
    EXPECT_EQ(calibration->path(), "/calibrations/cam/init.xml");
    // Nothing stored was given: the plain document itself is stored (before the delta is merged into it).
    EXPECT_EQ(*calibration->get_calib_file(),
              (halvex::calibfile::CalibFile{calibration_document(""), "init_id.xml", std::string("stored delta")}));
    // Here the stored bytes differ from the plain text: the text is what gets parsed, while the
    // record must keep the bytes.
    const auto encrypted = std::make_shared<Calibration>(calibration_document(""), "stored bytes", "init_id.daq",
                                                         "/calibrations/cam/init.daq", true, std::nullopt,
                                                         std::nullopt);
    EXPECT_EQ(encrypted->get_calib_file()->stored_calibration, "stored bytes");
    EXPECT_EQ(calibration->get_calib_file(), calibration->get_calib_file());
    EXPECT_EQ(calibration->getAnnotationKey(), std::nullopt);

    namespace version = halvex::common::version;
    const auto assembly = calibration->getAssemblyData();
    // The build part follows the version constant, but the version number and the flags are fixed
    // text, including the space at the end. This line has to change together with them.
    EXPECT_EQ(assembly->version(), "3.3.0 build: " + version::build + " flags: RELEASE GPU_CUDA ");
    EXPECT_EQ(assembly->architecture(), "64 Bit");
    EXPECT_EQ(assembly->platform(), "linux");
}

// Only a missing displayName is an error, as the row "no_display_name" shows; an empty one is kept
// as it is. The product here also names no plugin, and its data can still be read.
TEST(Calibration, AcceptsAnEmptyDisplayName)
{
    const auto calibration = make_calibration(
        R"(<configuration><product displayName=""><property id="serialNumber" value="7"/></product></configuration>)");
    EXPECT_EQ(calibration->getProductData()->display_name(), "");
    EXPECT_EQ(calibration->getProductData()->serial_number(), "7");
}

TEST(Calibration, ExtractsNodesRelativeToTheConfiguration)
{
    const auto calibration = make_calibration(good);
    // Comparing pugixml nodes compares the elements they refer to, not their content. The absolute
    // and the relative path must therefore lead to the very same element.
    EXPECT_EQ(calibration->extract_node("/configuration/product"), calibration->extract_node("product"));
    EXPECT_TRUE(calibration->extract_node("product"));
    EXPECT_FALSE(calibration->extract_node("device"));
    // A path that matches nothing gives an empty node, as with "device" above, while a path that
    // is not valid XPath throws.
    EXPECT_THROW((void)calibration->extract_node("product[["), pugi::xpath_exception);
}

TEST(Calibration, WithoutTheDeviceFlagHasNoDevices)
{
    int created = 0;
    halvex::mods::HostFactory<halvex::mods::IDevice>::register_creator(
        "CountedDevice", [&](const pugi::xml_node& node) {
            // Counts the creations, so the test can tell a device that was never made from one
            // that was made and then dropped.
            ++created;
            return halvex::test::make_stand_in_device(node);
        });
    const auto document = calibration_document(R"(<device plugin="CountedDevice" link="required"/>)");
    EXPECT_TRUE(make_calibration(document, std::nullopt, false)->get_devices().empty());
    EXPECT_EQ(created, 0);
    // The same document does yield a device with the flag set, which shows that the empty list
    // above comes from the flag and not from the document.
    EXPECT_EQ(make_calibration(document)->get_devices().size(), 1u);
}

TEST(CalibrationPreprocessor, NoElementGivesEmptyWithoutALogLine)
{
    const auto calibration = make_calibration(good);
    // Installed after construction, so it records only what getPreprocessor() logs and not the
    // lines from loading.
    halvex::test::scoped_recording_sink sink;
    EXPECT_EQ(calibration->getPreprocessor(), nullptr);
    EXPECT_TRUE(sink.records().empty());
}

// Needs a process-wide registry in which no preprocessor creator is set, so it has to run before
// the tests below that set one.
TEST(CalibrationPreprocessor, ElementWithoutCreatorIsNotImplemented)
{
    const auto calibration = make_calibration(calibration_document("<preprocessor/>"));
    halvex::test::scoped_recording_sink sink;
    EXPECT_THROW((void)calibration->getPreprocessor(), halvex::common::exception_not_implemented);
    // Two error lines are expected in this order: first what was being loaded, then the message of
    // the exception that is passed on.
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::error),
              (std::vector<std::string>{"Problems loading preprocessor node from factory file.",
                                        "not implemented exception"}));
}

TEST(CalibrationPreprocessor, CreatorReceivesThePreprocessorElement)
{
    std::string seen;
    halvex::factory::ModuleRegistry::process().set_preprocessor_creator([&](const pugi::xml_node& node) {
        seen = node.attribute("steps").as_string();
        // Never dereferenced: the calibration only holds the preprocessor.
        auto token = std::make_shared<int>(0);
        // The aliasing constructor shares ownership of the int but exposes its address as a
        // Preprocessor pointer. On release the int is deleted as an int, so no Preprocessor
        // destructor runs on it.
        return std::shared_ptr<halvex::computation::preprocessing::Preprocessor>(
            token, reinterpret_cast<halvex::computation::preprocessing::Preprocessor*>(token.get()));
    });
    const auto calibration = make_calibration(calibration_document(R"(<preprocessor steps="2"/>)"));
    const auto first = calibration->getPreprocessor();
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(seen, "2");
    // The same pointer comes back while the first one is still held, so the preprocessor is kept
    // after the first call and not created anew.
    EXPECT_EQ(calibration->getPreprocessor(), first);
}

TEST(CalibrationPreprocessor, CreatorFailureIsLoggedAndPassedOn)
{
    int calls = 0;
    halvex::factory::ModuleRegistry::process().set_preprocessor_creator(
        [&](const pugi::xml_node&) -> std::shared_ptr<halvex::computation::preprocessing::Preprocessor> {
            ++calls;
            throw halvex::common::exception_invalid_value(halvex::translate("invalid value exception"), 1);
        });
    const auto calibration = make_calibration(calibration_document("<preprocessor/>"));
    halvex::test::scoped_recording_sink sink;
    EXPECT_THROW((void)calibration->getPreprocessor(), halvex::common::exception_invalid_value);
    EXPECT_THROW((void)calibration->getPreprocessor(), halvex::common::exception_invalid_value);
    // A failed creation is not remembered: each of the two calls runs the creator again and passes
    // its exception on.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::error).front(),
              "Problems loading preprocessor node from factory file.");
}
}  // namespace
