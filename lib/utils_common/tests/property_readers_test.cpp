/*
 * Pins down how values are read from XML property elements, which are looked up by id and
 * converted to the requested type. The fixture parses one document, and the tests read it through
 * three kinds of reader. Those without a default throw exception_xml_error, those with a default
 * return it, and the optional ones come back empty. What counts as unconvertible depends on the
 * type, and an empty text is a value, unlike a missing attribute.
 */
#include <halvex/common/property_readers.hpp>

#include <chrono>
#include <ctime>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

#include <halvex/test/recording_sink.hpp>

namespace {
namespace px = halvex::common::pugixml;
using halvex::common::exception_xml_error;
using time_point_ns = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;

constexpr const char* empty_attribute_line = "halvex::pugixml::evaluate_attribute(..) received empty attribute";

class PropertyReaders : public ::testing::Test {
protected:
    void SetUp() override
    {
        // If parsing fails, the fatal assertion keeps the test body from running on an empty
        // document.
        ASSERT_TRUE(document_.load_string(R"(<r>
            <property id="minus_one" value="-1"/>
            <property id="three_billion" value="3000000000"/>
            <property id="u16_max" value="65535"/>
            <property id="u16_top" value="65534"/>
            <property id="negative" value="-3"/>
            <property id="with_unit" value="1.5e3mm"/>
            <property id="int_unit" value="42 px"/>
            <property id="word" value="abc"/>
            <property id="True" value="True"/>
            <property id="two" value="2"/>
            <property id="zero" value="0"/>
            <property id="on" value="on"/>
            <property id="empty" value=""/>
            <property id="no_value"/>
            <property id="big_u64" value="18446744073709551615"/>
            <property id="date" value="2021-03-04"/>
        </r>)"));
        root_ = pugi::xpath_node(document_.child("r"));
    }
    // Owns the nodes. root_ is only a handle into it, so the document has to live as long as root_
    // is used.
    pugi::xml_document document_;
    pugi::xpath_node root_;
};

TEST_F(PropertyReaders, RequiredUnsignedValues)
{
    // The accepted range looks like that of a signed int: -1 wraps to 4294967295, while 3000000000
    // is refused although it would fit 32 unsigned bits.
    EXPECT_EQ(px::evaluate_id<unsigned int>(root_, "minus_one"), 4294967295u);
    EXPECT_THROW(px::evaluate_id<unsigned int>(root_, "three_billion"), exception_xml_error);
    // 65534 is the largest value accepted for unsigned short; 65535 is refused, and so is a
    // negative number, unlike the -1 above.
    EXPECT_EQ(px::evaluate_id<unsigned short>(root_, "u16_top"), 65534);
    EXPECT_THROW(px::evaluate_id<unsigned short>(root_, "u16_max"), exception_xml_error);
    EXPECT_THROW(px::evaluate_id<unsigned short>(root_, "negative"), exception_xml_error);
    EXPECT_EQ(px::evaluate_id<unsigned long>(root_, "big_u64"), std::numeric_limits<unsigned long>::max());
}

TEST_F(PropertyReaders, RequiredDoubleAndText)
{
    // Reading stops at the unit: 1.5e3 is taken and mm is ignored. Text with no leading number,
    // such as abc, throws.
    EXPECT_DOUBLE_EQ(px::evaluate_id<double>(root_, "with_unit"), 1500.0);
    EXPECT_THROW(px::evaluate_id<double>(root_, "word"), exception_xml_error);
    EXPECT_EQ(px::evaluate_id<std::string>(root_, "empty"), "");
    EXPECT_THROW(px::evaluate_id<std::string>(root_, "no_value"), exception_xml_error);
    EXPECT_THROW(px::evaluate_id<std::string>(root_, "absent"), exception_xml_error);
}

TEST_F(PropertyReaders, FailureLogsTheDebugLineOnce)
{
    halvex::test::scoped_recording_sink sink;
    try {
        px::evaluate_id<double>(root_, "absent");
        // Reached only if nothing was thrown; without it, a reader that returned quietly would get
        // past the catch block's check.
        FAIL() << "no exception";
    } catch (const exception_xml_error& error) {
        EXPECT_EQ(error.pretty(), "xml error exception: xml error exception");
    }
    // Fatal, because the next lines index the first record and must not run on an empty list.
    ASSERT_EQ(sink.records().size(), 1u);
    EXPECT_EQ(sink.records()[0].text, empty_attribute_line);
    EXPECT_EQ(sink.records()[0].level, halvex::common::level::debug);
}

TEST_F(PropertyReaders, BoolWithDefault)
{
    // Asking with both defaults proves that "True" is not recognised, as the result follows the
    // default. In the rows for two, zero and on, the default is the opposite of the expected
    // result, so there the value itself must have been read.
    EXPECT_FALSE(px::evaluate_id<bool>(root_, "True", false));  // case matters: the default
    EXPECT_TRUE(px::evaluate_id<bool>(root_, "True", true));
    EXPECT_TRUE(px::evaluate_id<bool>(root_, "two", false));
    EXPECT_FALSE(px::evaluate_id<bool>(root_, "zero", true));
    EXPECT_TRUE(px::evaluate_id<bool>(root_, "on", false));
    EXPECT_TRUE(px::evaluate_id<bool>(root_, "absent", true));
}

TEST_F(PropertyReaders, DefaultsNeverLogOrThrow)
{
    halvex::test::scoped_recording_sink sink;
    EXPECT_EQ(px::evaluate_id<int>(root_, "int_unit", 7), 42);
    EXPECT_EQ(px::evaluate_id<int>(root_, "word", 7), 7);
    // The wrapped -1 counts as a successful conversion, so the default of 7 is not used.
    EXPECT_EQ(px::evaluate_id<unsigned int>(root_, "minus_one", 7u), 4294967295u);
    EXPECT_EQ(px::evaluate_id<double>(root_, "no_value", 2.5), 2.5);
    EXPECT_EQ(px::evaluate_id<std::string>(root_, "empty", "default"), "");
    EXPECT_EQ(px::evaluate_id<std::string>(root_, "absent", "default"), "default");
    // The value the required reader refuses leads to the default here, without an exception or a
    // record.
    EXPECT_EQ(px::evaluate_id<unsigned short>(root_, "u16_max", 9), 9);
    EXPECT_TRUE(sink.records().empty());
}

TEST_F(PropertyReaders, OptionalsAreEmptyForAbsentOrUnconvertible)
{
    EXPECT_EQ(px::evaluate_id_optional<double>(root_, "with_unit"), 1500.0);
    EXPECT_FALSE(px::evaluate_id_optional<double>(root_, "word"));
    // An optional without a value equals no string, so this also proves that an empty text gives a
    // filled optional.
    EXPECT_EQ(px::evaluate_id_optional<std::string>(root_, "empty"), std::string());
    EXPECT_FALSE(px::evaluate_id_optional<std::string>(root_, "no_value"));
    const px::property_node unit(root_, "int_unit");
    EXPECT_EQ(px::evaluate_attribute_optional<int>(unit.get_value_attribute()), 42);
    // A default-constructed attribute is pugixml's null handle and stands for an attribute that
    // was not found.
    EXPECT_FALSE(px::evaluate_attribute_optional<int>(pugi::xml_attribute()));
    EXPECT_FALSE(px::evaluate_attribute_optional<long>(px::property_node(root_, "word").get_value_attribute()));
}

TEST_F(PropertyReaders, AttributeAndPropertyForms)
{
    const pugi::xml_attribute empty_value = px::property_node(root_, "empty").get_value_attribute();
    EXPECT_EQ(px::evaluate_attribute<std::string>(empty_value), "");
    EXPECT_THROW(px::evaluate_attribute<std::string>(pugi::xml_attribute()), exception_xml_error);
    EXPECT_EQ(px::evaluate_attribute<std::string>(pugi::xml_attribute(), "fallback"), "fallback");
    EXPECT_THROW(px::evaluate_attribute<bool>(px::property_node(root_, "word").get_value_attribute()),
                 exception_xml_error);
    EXPECT_EQ(px::evaluate_property<std::string>(px::property_by_id(root_, "empty"), "d"), "");
    EXPECT_EQ(px::evaluate_property<std::string>(px::property_by_id(root_, "no_value"), "d"), "d");
    // A null node, as from a search without a match, gives the default just like a property
    // without a value attribute.
    EXPECT_EQ(px::evaluate_property<std::string>(pugi::xpath_node(), "d"), "d");
    EXPECT_EQ(px::evaluate_property(px::property_node(root_, "word"), std::string("d")), "abc");
}

TEST_F(PropertyReaders, DateIsLocalMidnight)
{
    // std::tm counts years from 1900 and months from 0, so 2 is March. mktime reads the fields as
    // local time, and tm_isdst = 0 declares them standard time.
    std::tm local{};
    local.tm_year = 2021 - 1900;
    local.tm_mon = 2;
    local.tm_mday = 4;
    local.tm_isdst = 0;
    const auto expected = std::chrono::system_clock::from_time_t(std::mktime(&local));
    const auto value = px::evaluate_attribute<time_point_ns>(px::property_node(root_, "date").get_value_attribute());
    EXPECT_EQ(value, time_point_ns(expected));
    EXPECT_THROW(px::evaluate_attribute<time_point_ns>(pugi::xml_attribute()), exception_xml_error);
    EXPECT_FALSE(px::evaluate_attribute_optional<time_point_ns>(pugi::xml_attribute()));
}
}  // namespace
