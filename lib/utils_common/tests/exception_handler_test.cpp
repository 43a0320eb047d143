/*
 * Checks how exception_handler, called inside a catch block, finds the exception in flight, logs
 * it and then either returns a code or throws it on. What it logs depends on the kind: the
 * library's own family, a standard exception, an exception_vector holding others, or anything
 * else. One form takes a translated message and a logger name, the other a plain string without
 * one. A scoped sink, created before the handler runs, collects the records that each test
 * compares in order.
 */
#include <halvex/common/exception_handler.hpp>

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include <halvex/test/recording_sink.hpp>

namespace {
namespace hc = halvex::common;
using halvex::test::record;
using halvex::translate;
using form = record::form;

// Builds an expected record of the message form; the default logger name is the one most calls
// below pass in.
record message(hc::level level, std::string text, std::string logger_name = "vurex_libs")
{
    return {form::message, level, std::move(text), std::move(logger_name)};
}

TEST(ExceptionHandler, FamilyExceptionLogsCallerMessageThenItsOwn)
{
    halvex::test::scoped_recording_sink sink;
    unsigned code = 0;
    try {
        throw hc::exception_invalid_argument(translate("A"), 7);
    } catch (...) {
        code = hc::exception_handler(translate("B"), hc::level::error, false, "caller_domain");
    }
    // The code comes from the exception itself, whereas kinds that carry none give 1.
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(sink.records(), (std::vector<record>{message(hc::level::error, "B", "caller_domain"),
                                                   message(hc::level::error, "A", "caller_domain")}));
}

// The addresses agree only if the exception in flight is thrown on. A copy made through the
// exception_base reference would lose the derived type and miss the outer handler for
// exception_filesystem.
TEST(ExceptionHandler, RethrowsTheVeryObject)
{
    halvex::test::scoped_recording_sink sink;
    const void* thrown = nullptr;
    const void* received = nullptr;
    try {
        try {
            throw hc::exception_file_not_found(translate("calib.xml"), 1);
        } catch (const hc::exception_base& caught) {
            thrown = &caught;
            hc::exception_handler("loading the calibration", hc::level::warning, true);
            // ADD_FAILURE does not leave the function, so the checks after the blocks still run
            // and find received null.
            ADD_FAILURE() << "not rethrown";
        }
    } catch (const hc::exception_filesystem& outer) {
        received = &outer;
        EXPECT_EQ(outer.pretty(), "file not found exception: calib.xml");
    }
    EXPECT_EQ(received, thrown);
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"loading the calibration", "calib.xml"}));
    EXPECT_EQ(sink.records().at(0).level, hc::level::warning);
}

TEST(ExceptionHandler, StandardExceptionGivesThreeRecords)
{
    halvex::test::scoped_recording_sink sink;
    unsigned code = 0;
    try {
        throw std::runtime_error("D");
    } catch (...) {
        code = hc::exception_handler(translate("M"), hc::level::info, false, "vurex_libs");
    }
    EXPECT_EQ(code, 1u);
    // The details come first, as a plain record without a logger name. The caller's message and a
    // fixed closing line follow under the logger name passed in.
    EXPECT_EQ(sink.records(), (std::vector<record>{{form::plain, hc::level::info, "std::exception details: D", ""},
                                                   message(hc::level::info, "M"),
                                                   message(hc::level::info, "Caught std::exception.")}));
}

TEST(ExceptionHandler, UnknownExceptionIsRethrownWhenAsked)
{
    halvex::test::scoped_recording_sink sink;
    try {
        try {
            throw 42;
        } catch (...) {
            hc::exception_handler(translate("M"), hc::level::error, true, "vurex_libs");
        }
        ADD_FAILURE() << "not rethrown";
    } catch (int value) {
        // An int has no what() or code to read, yet it must pass through with its type and value
        // intact.
        EXPECT_EQ(value, 42);
    }
    EXPECT_EQ(sink.texts(),
              (std::vector<std::string>{"M", "Exception handler received unknown or unexpected exception."}));
}

// An empty vector overrides both the request to rethrow and its own code: the handler returns 1,
// not 9. A caller that passes true must therefore still cope with a normal return.
TEST(ExceptionHandler, EmptyVectorLogsNothingAndIsNeverRethrown)
{
    halvex::test::scoped_recording_sink sink;
    unsigned code = 0;
    try {
        throw hc::exception_vector({}, 9);
    } catch (...) {
        code = hc::exception_handler(translate("M"), hc::level::error, true, "vurex_libs");
    }
    EXPECT_EQ(code, 1u);
    EXPECT_TRUE(sink.records().empty());
}

TEST(ExceptionHandler, VectorLogsEachInnerExceptionInOrder)
{
    halvex::test::scoped_recording_sink sink;
    // The 7 sits in a vector inside the outer vector, so the handler has to descend two levels to
    // reach it.
    std::vector<std::exception_ptr> nested{std::make_exception_ptr(7)};
    std::vector<std::exception_ptr> inner{std::make_exception_ptr(hc::exception_parse_error(translate("P"), 1)),
                                          nullptr,  // skipped: there is nothing to log
                                          std::make_exception_ptr(std::logic_error("L")),
                                          std::make_exception_ptr(hc::exception_vector(nested, 1))};
    unsigned code = 0;
    try {
        throw hc::exception_vector(inner, 1);
    } catch (...) {
        code = hc::exception_handler(translate("caller text, not logged"), hc::level::warning, true, "mine");
    }
    EXPECT_EQ(code, 1u);
    // Each innermost exception is logged as if handled alone, with "inner exception" in place of
    // the caller's text. The null entry and the nested vector add no line of their own, so three
    // exceptions give seven texts.
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"inner exception", "P", "std::exception details: L",
                                                      "inner exception", "Caught std::exception.", "inner exception",
                                                      "Exception handler received unknown or unexpected exception."}));
    // The caller's level is passed down to the inner exceptions, but its logger name "mine" is
    // not. Plain records are left out of the name check because they carry none.
    for (const auto& entry : sink.records()) {
        EXPECT_EQ(entry.level, hc::level::warning);
        if (entry.kind == form::message) {
            EXPECT_EQ(entry.logger_name, "vurex_libs");
        }
    }
}

TEST(ExceptionHandler, OutsideACatchBlockLogsAndReturnsOne)
{
    halvex::test::scoped_recording_sink sink;
    // The request to rethrow is ignored here, since a bare throw with no exception in flight would
    // end the program.
    EXPECT_EQ(hc::exception_handler(translate("M"), hc::level::error, true, "vurex_libs"), 1u);
    EXPECT_EQ(hc::exception_handler("T", hc::level::debug, false), 1u);
    const std::string no_exception = "exception_handler was called with no exception being handled.";
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"M", no_exception, "T", no_exception}));
}

TEST(ExceptionHandler, PlainFormAcceptsTextThatIsNotUtf8)
{
    halvex::test::scoped_recording_sink sink;
    try {
        throw hc::exception_invalid_state(translate("S"), 1);
    } catch (...) {
        EXPECT_EQ(hc::exception_handler("opening caf\xE9.qv3", hc::level::error, false), 1u);
    }
    // The byte E9 starts a longer UTF-8 sequence that the dot breaks off, so it is replaced by
    // U+FFFD, which is EF BF BD in UTF-8. The rest of the name is kept.
    EXPECT_EQ(sink.texts(), (std::vector<std::string>{"opening caf\xEF\xBF\xBD.qv3", "S"}));
}
}  // namespace
