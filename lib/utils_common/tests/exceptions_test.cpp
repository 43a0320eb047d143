/*
 * Fixes the texts, codes and parent classes of the exception family. A table holds one row per
 * class, each with functions that throw it, and a single parameterised test checks all rows
 * through exception_base. Separate tests cover what the table leaves out: construction from plain
 * strings, empty or badly encoded messages, exception_vector with its inner exceptions, copying,
 * and the root class. The texts are compared exactly, so rewording a class text means changing its
 * expectations here too.
 */
#include <halvex/common/exceptions.hpp>

#include <exception>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace {
namespace hc = halvex::common;
using halvex::get_msgid;
using halvex::translate;

// One row per class: how it is thrown, its class text, and the parent that must catch it.
struct ExceptionRow {
    // Also becomes the last part of the test's name, so it must be unique in the table and consist
    // of letters, digits and underscores.
    const char* name;
    // Hides the exception's type behind a common signature, which lets one table hold unrelated
    // classes.
    std::function<void()> raise;  // throws the class with the message "site message"
    // Expected both from what() and as the message id of what_localized().
    const char* what;
    // Throws the class afresh and tells whether a handler for its parent took it.
    std::function<bool()> caught_by_parent;
};

// Names the row in test output instead of its bytes.
void PrintTo(const ExceptionRow& row, std::ostream* out)
{
    *out << row.name;
}

// The handler for Parent stands first, and the catch-all turns a broken inheritance into false
// instead of letting the exception escape into the test. Thrown must be constructible from a
// translated message and a code.
template <typename Thrown, typename Parent>
bool caught_as()
{
    try {
        throw Thrown(translate("site message"), 1);
    } catch (const Parent&) {
        return true;
    } catch (...) {
        return false;
    }
}

// Naming no parent means that the class is checked against exception_base alone. Both functions
// are stored uncalled, so nothing is thrown while the table is being built.
template <typename Thrown, typename Parent = hc::exception_base>
ExceptionRow row(const char* name, const char* what)
{
    return {name, [] { throw Thrown(translate("site message"), 1); }, what, caught_as<Thrown, Parent>};
}

// The table runs under the name AllClasses/ExceptionFamily, apart from the plain tests below that
// use the same suite name without this fixture.
class ExceptionFamily : public ::testing::TestWithParam<ExceptionRow> {};

TEST_P(ExceptionFamily, TextsAndParent)
{
    const auto& row = GetParam();
    try {
        row.raise();
        FAIL() << "nothing thrown";
    } catch (const hc::exception_base& caught) {
        EXPECT_STREQ(caught.what(), row.what);
        EXPECT_EQ(get_msgid(caught.what_localized()), row.what);
        // The readable form joins class text and message with a colon and a space, as in "file not
        // found exception: site message".
        EXPECT_EQ(caught.pretty(), std::string(row.what) + ": site message");
        EXPECT_EQ(get_msgid(caught.message()), "site message");
        EXPECT_EQ(caught.code(), 1u);
        // The same texts through the standard interface.
        const std::exception& standard = caught;
        EXPECT_STREQ(standard.what(), row.what);
    }
    // A check of its own is needed because the handler above takes any exception_base and would
    // not notice a missing class in between, such as exception_filesystem above
    // exception_file_not_found.
    EXPECT_TRUE(row.caught_by_parent());
}

// The class texts follow no single pattern, for example "corrupted calibration" beside "corrupted
// data exception", so each is written out and not derived from the name. A new class needs a row
// here, with its closest parent as second argument if that is not exception_base.
INSTANTIATE_TEST_SUITE_P(
    AllClasses, ExceptionFamily,
    ::testing::Values(
        row<hc::exception_implementation_error>("implementation_error", "implementation error exception"),
        row<hc::exception_enum_not_handled, hc::exception_implementation_error>("enum_not_handled",
                                                                                "enum not handled exception"),
        row<hc::exception_enum_conversion_failure, hc::exception_implementation_error>("enum_conversion_failure",
                                                                                       "enum conversion exception"),
        row<hc::exception_invalid_argument>("invalid_argument", "invalid argument exception"),
        row<hc::exception_invalid_state>("invalid_state", "invalid state exception"),
        row<hc::exception_invalid_value>("invalid_value", "invalid value exception"),
        row<hc::exception_lock_error>("lock_error", "lock error exception"),
        row<hc::exception_lock_timeout>("lock_timeout", "lock timeout exception"),
        row<hc::exception_unhandled_error>("unhandled_error", "unhandled exception"),
        row<hc::exception_cast_error>("cast_error", "cast exception"),
        row<hc::exception_cast_error_dynamic, hc::exception_cast_error>("cast_error_dynamic", "dynamic cast exception"),
        row<hc::exception_cast_error_overflow, hc::exception_cast_error>("cast_error_overflow",
                                                                         "cast overflow exception"),
        row<hc::exception_cast_error_underflow, hc::exception_cast_error>("cast_error_underflow",
                                                                          "cast underflow exception"),
        row<hc::exception_corrupted_data>("corrupted_data", "corrupted data exception"),
        row<hc::exception_corrupted_calibration>("corrupted_calibration", "corrupted calibration"),
        row<hc::exception_not_implemented>("not_implemented", "not implemented exception"),
        row<hc::exception_cuda_general_failure>("cuda_general_failure", "CUDA API call error"),
        row<hc::exception_cuda_memory_failure>("cuda_memory_failure",
                                               "CUDA memory management error / not enough GPU memory"),
        row<hc::exception_filesystem>("filesystem", "filesystem exception"),
        row<hc::exception_file_not_found, hc::exception_filesystem>("file_not_found", "file not found exception"),
        row<hc::exception_unspecified>("unspecified", "unspecified exception"),
        row<hc::exception_parse_error>("parse_error", "parse error exception"),
        row<hc::exception_incompatible_version>("incompatible_version", "version incompatible"),
        row<hc::exception_xml_error>("xml_error", "xml error exception"),
        row<hc::plugin_exception>("plugin", "plug-in/mod exception"),
        row<hc::exception_hardware_malfunction>("hardware_malfunction", "hardware malfunction exception"),
        row<hc::exception_shared_lib>("shared_lib", "shared lib exception"),
        row<hc::exception_environment_variable_not_found>("environment_variable_not_found",
                                                          "environment variable not found exception")),
    [](const auto& row) { return std::string(row.param.name); });

// The classes with a plain-string constructor give the same texts as from a message.
template <typename T>
void expect_plain_string_form(const char* what)
{
    // The code 3 differs from the 1 used in the table, so a constructor that ignored its argument
    // and set 1 would be caught.
    const T from_text("a text", 3);
    EXPECT_STREQ(from_text.what(), what);
    EXPECT_EQ(get_msgid(from_text.what_localized()), what);
    EXPECT_EQ(from_text.pretty(), std::string(what) + ": a text");
    EXPECT_EQ(from_text.code(), 3u);
}

// Lists classes that can be built from a plain string as well as from a translated message; a
// class without that constructor would not compile here.
TEST(ExceptionFamily, PlainStringConstructors)
{
    expect_plain_string_form<hc::exception_implementation_error>("implementation error exception");
    expect_plain_string_form<hc::exception_enum_not_handled>("enum not handled exception");
    expect_plain_string_form<hc::exception_invalid_argument>("invalid argument exception");
    expect_plain_string_form<hc::exception_cast_error_dynamic>("dynamic cast exception");
    expect_plain_string_form<hc::exception_not_implemented>("not implemented exception");
    expect_plain_string_form<hc::exception_filesystem>("filesystem exception");
    expect_plain_string_form<hc::exception_file_not_found>("file not found exception");
    expect_plain_string_form<hc::exception_xml_error>("xml error exception");
    expect_plain_string_form<hc::exception_hardware_malfunction>("hardware malfunction exception");
}

TEST(ExceptionFamily, EmptyMessageShowsTheClassTextAlone)
{
    // With nothing to append, the separator must go too, so no colon is left at the end. The next
    // line asks the same of the plain-string constructor.
    EXPECT_EQ(hc::exception_invalid_state(translate(""), 1).pretty(), "invalid state exception");
    EXPECT_EQ(hc::exception_xml_error(std::string(), 1).pretty(), "xml error exception");
}

TEST(ExceptionFamily, NamesFromOutsideThatAreNotUtf8)
{
    // A Latin-1 file name must still give the exception, not a conversion error in its place.
    const std::string latin1_name = "/data/caf\xE9.qv3";
    try {
        throw hc::exception_file_not_found(latin1_name, 1);
    } catch (const hc::exception_filesystem& caught) {
        // The one byte that is not valid UTF-8 turns into the three bytes of U+FFFD, and the text
        // around it stays, so the file can still be recognised. Catching the parent class shows
        // that the intended exception was thrown.
        EXPECT_EQ(caught.pretty(), "file not found exception: /data/caf\xEF\xBF\xBD.qv3");
    }
    // A message that holds elements which are no code point still prints.
    const hc::exception_invalid_value odd(halvex::wmessage(std::wstring{L'x', wchar_t(0xDC00)}), 1);
    // DC00 is half of a surrogate pair and no character by itself, so it too becomes U+FFFD, while
    // the x before it survives.
    EXPECT_EQ(odd.pretty(), "invalid value exception: x\xEF\xBF\xBD");
}

TEST(ExceptionVector, TextsAndInnerExceptions)
{
    // One inner exception comes from the family and one from the standard library, since the
    // vector holds exception_ptr values and does not care about their types.
    std::vector<std::exception_ptr> inner{std::make_exception_ptr(hc::exception_parse_error(translate("p"), 1)),
                                          std::make_exception_ptr(std::runtime_error("r"))};
    const hc::exception_vector failures(inner, 1);
    EXPECT_STREQ(failures.what(), "exception_vector");
    EXPECT_EQ(get_msgid(failures.what_localized()), "exception vector");
    // Here what() has an underscore and the localized text a space, and the readable form shows
    // both, the second in the place of a message.
    EXPECT_EQ(failures.pretty(), "exception_vector: exception vector");
    ASSERT_EQ(failures.inner().size(), 2u);
    // Two exception_ptr values are equal only when they refer to the same exception object.
    EXPECT_EQ(failures.inner()[0], inner[0]);  // shared, not copied

    const hc::exception_vector copy = failures;
    EXPECT_EQ(copy.inner(), failures.inner());
    // The copy's pointers keep the inner exceptions alive, and rethrowing one brings back its
    // original type.
    EXPECT_THROW(std::rethrow_exception(copy.inner()[1]), std::runtime_error);
}

TEST(ExceptionFamily, CopiesKeepEveryText)
{
    // The checks below need class text, message and code to survive copying, since throwing or
    // catching by value may copy an exception.
    const hc::exception_file_not_found original(translate("missing.xml"), 5);
    const hc::exception_file_not_found copy(original);  // NOLINT(performance-unnecessary-copy-initialization)
    EXPECT_STREQ(copy.what(), "file not found exception");
    EXPECT_EQ(copy.pretty(), "file not found exception: missing.xml");
    EXPECT_EQ(copy.code(), 5u);
    const hc::exception_filesystem& as_parent = copy;
    // The lookup goes through a reference to the parent, which has the text "filesystem exception"
    // when thrown itself.
    EXPECT_STREQ(as_parent.what(), "file not found exception");  // the most derived class text
}

TEST(ExceptionFamily, RootTexts)
{
    // The root can be created directly and then has a class text of its own, which no row in the
    // table covers.
    const hc::exception_base root(translate("m"), 1);
    EXPECT_STREQ(root.what(), "halvex base exception");
    EXPECT_EQ(get_msgid(root.what_localized()), "halvex base exception");
}
}  // namespace
