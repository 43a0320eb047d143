// Creating a module by its plug-in key, and what every way of failing leaves in the log.
#include <halvex/mods/host_factory.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/mods/product_factory.hpp>

#include "factory_test_support.hpp"

namespace {
using halvex::common::level;
using halvex::mods::HostFactory;
using halvex::mods::IProduct;

// Registering a key again replaces its creator, so each test can call this first without regard to
// which tests ran before it in the process.
void register_test_creators()
{
    HostFactory<IProduct>::register_creator("TestProduct", &halvex::test::make_test_product);
    HostFactory<IProduct>::register_creator(
        "ThrowsStd", [](const pugi::xml_node&) -> std::shared_ptr<IProduct> { throw std::out_of_range("map::at"); });
    // An int lies outside the std::exception family, so a handler for std::exception does not
    // catch it. The pass-through test relies on that.
    HostFactory<IProduct>::register_creator("ThrowsOther",
                                            [](const pugi::xml_node&) -> std::shared_ptr<IProduct> { throw 7; });
    // This creator returns normally but delivers no module, so the null has to be noticed after
    // the call and not through an exception.
    HostFactory<IProduct>::register_creator("ReturnsEmpty",
                                            [](const pugi::xml_node&) { return std::shared_ptr<IProduct>(); });
}

struct GetModRow {
    const char* name;
    const char* product;  // the product element; empty: an empty node
    bool created;
    // Compared as a whole, in order and with exact text. An empty list means that nothing may be
    // logged at error level.
    std::vector<std::string> error_lines;
    // Read only when `created` is false. Rows that succeed leave it empty because the
    // out-parameter is then expected to keep its old value.
    std::string reason;  // what the caller learns of a module not made
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const GetModRow& row, std::ostream* out)
{
    *out << row.name;
}

class GetMod : public ::testing::TestWithParam<GetModRow> {};

// Runs each row through both forms of getProduct: the one that only logs, and the one that also
// hands the reason to the caller. Both must agree on whether a module was made.
TEST_P(GetMod, GivesTheModuleOrLogsWhyNot)
{
    register_test_creators();
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(GetParam().product));
    halvex::test::scoped_recording_sink sink;
    const auto module = halvex::mods::product_factory::getInstance().getProduct(document.child("product"));
    EXPECT_EQ(module != nullptr, GetParam().created);
    // Compared before the second lookup, which runs while the same sink is still recording.
    EXPECT_EQ(halvex::test::texts_at(sink, level::error), GetParam().error_lines);
    // A marker value, so that a successful call which cleared or overwrote the reason would be
    // noticed.
    std::string why = "untouched";
    EXPECT_EQ(halvex::mods::product_factory::getInstance().getProduct(document.child("product"), why) != nullptr,
              GetParam().created);
    EXPECT_EQ(why, GetParam().created ? "untouched" : GetParam().reason);
}

// The spelling is part of the expected log text, so change it only together with the message. It
// is a std::string so that a literal can be joined to it with +.
const std::string not_found_tail = " not found (shared lib missing or currpted?)";

// Keys are matched by exact letter case, and a missing plugin attribute acts as an empty key,
// which is why that row's text has two spaces after "plug-in". For an unknown key the reason
// equals the first error line. For a standard exception it is the bare what() text, "map::at",
// without the logged prefix. An empty return logs no error at all, so its reason is the only trace
// of the failure.
INSTANTIATE_TEST_SUITE_P(
    Table, GetMod,
    ::testing::Values(GetModRow{"registered_key", R"(<product plugin="TestProduct" displayName="A"/>)", true, {}, ""},
                      GetModRow{
                          "other_letter_case",
                          R"(<product plugin="testproduct" displayName="A"/>)",
                          false,
                          {"plug-in testproduct" + not_found_tail, "Failed to load node", "plug-in/mod exception"},
                          "plug-in testproduct" + not_found_tail},
                      GetModRow{"no_plugin",
                                R"(<product displayName="A"/>)",
                                false,
                                {"plug-in " + not_found_tail, "Failed to load node", "plug-in/mod exception"},
                                "plug-in " + not_found_tail},
                      GetModRow{"creator_throws_standard_exception",
                                R"(<product plugin="ThrowsStd"/>)",
                                false,
                                {"std::exception details: map::at", "Failed to load node", "Caught std::exception."},
                                "map::at"},
                      GetModRow{"creator_returns_empty",
                                R"(<product plugin="ReturnsEmpty"/>)",
                                false,
                                {},
                                "plug-in ReturnsEmpty made no module."}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(GetModEdges, LogsLoadingAndDoneAroundTheCreator)
{
    register_test_creators();
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(R"(<product plugin="TestProduct" displayName="Cam A"/>)"));
    halvex::test::scoped_recording_sink sink;
    // Calls getMod directly, without product_factory. The name in both debug lines is the node's
    // displayName, "Cam A", and not the plug-in key.
    EXPECT_NE(halvex::mods::factory::getMod<IProduct>(document.first_child()), nullptr);
    EXPECT_EQ(halvex::test::texts_at(sink, level::debug),
              (std::vector<std::string>{"loading node name=Cam A", "done node name=Cam A"}));
}

TEST(GetModEdges, EmptyNodeFailsAndLogsNothing)
{
    halvex::test::scoped_recording_sink sink;
    // A try block instead of EXPECT_THROW, because the message id has to be read from the caught
    // exception. Any other exception type escapes the handler and fails the test.
    try {
        (void)halvex::mods::product_factory::getInstance().getProduct(pugi::xml_node());
        FAIL() << "an empty node was accepted";
    } catch (const halvex::common::exception_parse_error& error) {
        EXPECT_EQ(halvex::get_msgid(error.message()), "Node was empty");
    }
    // Checks the records of every level, unlike the rows above, which look at error lines only.
    EXPECT_TRUE(sink.records().empty());
}

TEST(GetModEdges, CreatorExceptionOutsideTheStandardFamilyPassesThrough)
{
    register_test_creators();
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(R"(<product plugin="ThrowsOther"/>)"));
    // getMod must let the int through unchanged. Turning it into a null result or another
    // exception type would fail here.
    EXPECT_THROW((void)halvex::mods::factory::getMod<IProduct>(document.first_child()), int);
}

TEST(GetModEdges, KeyRegisteredAgainReplacesTheCreator)
{
    int calls = 0;
    // The first creator gives an empty pointer, so the non-null module below can only come from
    // its replacement.
    HostFactory<IProduct>::register_creator("Twice", [](const pugi::xml_node&) { return std::shared_ptr<IProduct>(); });
    HostFactory<IProduct>::register_creator("Twice", [&](const pugi::xml_node& node) {
        ++calls;
        return halvex::test::make_test_product(node);
    });
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(R"(<product plugin="Twice"/>)"));
    EXPECT_NE(halvex::mods::factory::getMod<IProduct>(document.first_child()), nullptr);
    // Also shows that one getMod call runs the creator exactly once.
    EXPECT_EQ(calls, 1);
}

TEST(ProductFactory, TextListsTheFourModuleTagsWhateverIsRegistered)
{
    // The factory converts implicitly to std::string. The expected text names fixed tags, so keys
    // such as "TestProduct" that other tests register must not show up in it.
    const std::string text = halvex::mods::product_factory::getInstance();
    EXPECT_EQ(text, "Product Mods loaded: 'MODS_PRODUCT_DELVANE MODS_PRODUCT_KETRANE MODS_PRODUCT_SIMPRODUCT "
                    "MODS_PRODUCT_SORAVIN'");
    EXPECT_EQ(&halvex::mods::product_factory::getInstance(), &halvex::mods::product_factory::getInstance());
}
}  // namespace
