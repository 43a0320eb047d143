/*
 * Checks how properties are found by id and how their attributes are read. One small document is
 * loaded before each test, and the lookups start from its root. Anything not found comes back as
 * an empty node or attribute that tests false, so no lookup here is expected to throw.
 */
#include <halvex/common/xml_property.hpp>

#include <gtest/gtest.h>

namespace {
namespace px = halvex::common::pugixml;

// The root is a handle into the document, so the document has to stay loaded and unchanged while
// the root is in use.
class PropertyLookup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed load is fatal here, so the test body does not run on an empty document.
        ASSERT_TRUE(document_.load_string(R"(<r>
            <property id="dup" value="first"/>
            <property id="dup" value="second"/>
            <other id="not_a_property" value="x"/>
            <group><property id="deep" value="grandchild"/></group>
            <property id="it's" value="apostrophe"/>
            <property id="say &quot;hi&quot;" value="quotes"/>
            <property id="'] | //*[@id='dup" value="injection"/>
            <property id="no_value"/>
        </r>)"));
        root_ = pugi::xpath_node(document_.child("r"));
    }
    pugi::xml_document document_;
    pugi::xpath_node root_;
};

TEST_F(PropertyLookup, FindsFirstDirectChildByIdValue)
{
    EXPECT_STREQ(px::property_by_id(root_, "dup").node().attribute("value").value(), "first");
    // Only direct children named "property" count: "deep" sits one level further down, and
    // "not_a_property" belongs to an element of another name.
    EXPECT_FALSE(px::property_by_id(root_, "deep"));
    EXPECT_FALSE(px::property_by_id(root_, "not_a_property"));
    EXPECT_FALSE(px::property_by_id(root_, "absent"));
    EXPECT_FALSE(px::property_by_id(pugi::xpath_node(), "dup"));
}

TEST_F(PropertyLookup, MatchesQuotesLiterallyWithoutSelectingOthers)
{
    EXPECT_STREQ(px::property_by_id(root_, "it's").node().attribute("value").value(), "apostrophe");
    EXPECT_STREQ(px::property_by_id(root_, "say \"hi\"").node().attribute("value").value(), "quotes");
    // Pasted between single quotes in an XPath condition, this id would end the quoted text and
    // add a second path selecting "dup". Getting "injection" shows that it was compared as a plain
    // value.
    EXPECT_STREQ(px::property_by_id(root_, "'] | //*[@id='dup").node().attribute("value").value(), "injection");
    // Read as part of an expression, this would be true for every property; as a plain value it
    // matches none.
    EXPECT_FALSE(px::property_by_id(root_, "x' or '1'='1"));
}

TEST_F(PropertyLookup, PropertyNodeGivesAttributesOrEmptyOnes)
{
    const px::property_node found(root_, "dup");
    EXPECT_STREQ(found.get_id_attribute().value(), "dup");
    EXPECT_STREQ(found.get_value_attribute().value(), "first");
    EXPECT_TRUE(px::property_node(root_, "no_value").get_id_attribute());
    // The element was found, as its id shows, but it has no value attribute; for "absent" there is
    // no element at all. Both give an empty attribute, so the value alone does not tell the two
    // apart.
    EXPECT_FALSE(px::property_node(root_, "no_value").get_value_attribute());
    EXPECT_FALSE(px::property_node(root_, "absent").get_value_attribute());
    EXPECT_FALSE(px::property_node(pugi::xpath_node()).get_id_attribute());
}

TEST_F(PropertyLookup, IsPropertyNodeNeedsIdAndValueWhateverTheName)
{
    const pugi::xml_node root = root_.node();
    EXPECT_TRUE(px::is_property_node(pugi::xpath_node(root.child("property"))));
    // Having both attributes is enough here, although property_by_id would pass over this element
    // because of its name.
    EXPECT_TRUE(px::is_property_node(pugi::xpath_node(root.child("other"))));
    EXPECT_FALSE(px::is_property_node(px::property_by_id(root_, "no_value")));
    EXPECT_FALSE(px::is_property_node(pugi::xpath_node()));
    EXPECT_FALSE(px::enforce_property_node(px::property_by_id(root_, "no_value"), "test"));
}
}  // namespace
