/*
 * Exercises an environment_variable object that pairs a name with a description and looks the
 * value up in the process environment when it is queried. A missing variable makes exists false
 * and get_optional empty, while get_value logs an error record and then throws. The environment
 * belongs to the whole process and outlives a test, so the tests that read it first set or unset
 * what they need. A table feeds descriptions into one test body, which compares the exact log
 * text.
 */
#include <halvex/common/environment_variable.hpp>

#include <cstdlib>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/environment_variables.hpp>
#include <halvex/common/exceptions.hpp>

#include <halvex/test/recording_sink.hpp>

namespace {
namespace hc = halvex::common;
using halvex::test::record;

// The log texts expected in the table below spell this name out, so both must change together.
constexpr const char* variable_name = "VUREX_TEST_ENVIRONMENT_VARIABLE";

TEST(EnvironmentVariable, EmptyValueIsAValue)
{
    // The last argument makes setenv overwrite a value left by an earlier test.
    setenv(variable_name, "", 1);
    halvex::test::scoped_recording_sink sink;
    const hc::environment_variable variable(variable_name, "");
    EXPECT_TRUE(variable.exists());
    EXPECT_EQ(variable.get_optional(), std::optional<std::string>(""));
    EXPECT_EQ(variable.get_value(), "");
    EXPECT_TRUE(sink.records().empty());
}

TEST(EnvironmentVariable, ReadsTheEnvironmentAtEveryQuery)
{
    unsetenv(variable_name);
    const hc::environment_variable variable(variable_name, "for the test");
    EXPECT_FALSE(variable.exists());
    EXPECT_EQ(variable.get_optional(), std::nullopt);
    EXPECT_EQ(hc::impl::get_env_var(variable_name), nullptr);
    // The object was built and queried while the variable was unset, so a value seen from here on
    // shows that the earlier miss was not remembered.
    setenv(variable_name, "a value", 1);
    EXPECT_TRUE(variable.exists());
    EXPECT_EQ(variable.get_value(), "a value");
    EXPECT_STREQ(hc::impl::get_env_var(variable_name), "a value");
}

struct MissingRow {
    const char* name;
    std::string description;
    std::string logged;
};
void PrintTo(const MissingRow& row, std::ostream* out)
{
    *out << row.name;
}

class EnvironmentVariableMissing : public ::testing::TestWithParam<MissingRow> {};

TEST_P(EnvironmentVariableMissing, LogsThenThrows)
{
    unsetenv(variable_name);
    halvex::test::scoped_recording_sink sink;
    const hc::environment_variable variable(variable_name, GetParam().description);
    try {
        (void)variable.get_value();
        FAIL() << "no exception";
    } catch (const hc::exception_environment_variable_not_found& error) {
        EXPECT_STREQ(error.what(), "environment variable not found exception");
        EXPECT_EQ(halvex::get_msgid(error.message()), "environment variable not found exception");
        EXPECT_EQ(error.code(), 1u);
    }
    EXPECT_EQ(sink.records(),
              (std::vector<record>{{record::form::format, hc::level::error, GetParam().logged, "vurex_libs"}}));
}

// The description part brings its own leading space. With a description the text therefore has two
// spaces after the colon, and with an empty one just the single space before the full stop.
INSTANTIATE_TEST_SUITE_P(
    Table, EnvironmentVariableMissing,
    ::testing::Values(
        MissingRow{"no_description", "", "Environment variable 'VUREX_TEST_ENVIRONMENT_VARIABLE' not found: ."},
        MissingRow{"with_description", "where the data lies",
                   "Environment variable 'VUREX_TEST_ENVIRONMENT_VARIABLE' not found:  Description of variable: "
                   "\"where the data lies\"."}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(EnvironmentVariable, CopiesAndMovesKeepBothObjectsWhole)
{
    hc::environment_variable source("NAME", "text");
    const hc::environment_variable copy(source);
    // Moving must leave the source readable: the loop expects its name and description unchanged.
    // The as_const gives all three pointers one type, which the braced list needs.
    const hc::environment_variable moved(std::move(source));
    for (const hc::environment_variable* variable : {&std::as_const(source), &copy, &moved}) {
        EXPECT_EQ(variable->get_name(), "NAME");
        EXPECT_EQ(variable->get_description(), "text");
    }
    hc::environment_variable assigned("OTHER", "");
    assigned = copy;
    EXPECT_EQ(assigned.get_name(), "NAME");
}

TEST(EnvironmentVariable, DescriptionForMessages)
{
    EXPECT_EQ(hc::impl::get_description_for_exception(hc::environment_variable("X", "")), "");
    EXPECT_EQ(hc::impl::get_description_for_exception(hc::environment_variable("X", "d")),
              " Description of variable: \"d\"");
}

TEST(EnvironmentVariable, KnownVariablesReadHome)
{
    // The new value of HOME stays for the rest of the process, so a test that needs another must
    // set it itself.
    setenv("HOME", "/home/somebody", 1);
    EXPECT_EQ(hc::environment_variables::home.get_value(), "/home/somebody");
    EXPECT_EQ(hc::environment_variables::home_drive.get_name(), "HOMEDRIVE");
    EXPECT_EQ(hc::environment_variables::userprofile.get_description(), "");
}
}  // namespace
