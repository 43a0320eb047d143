#pragma once
// Device nodes, settings and log recording for the Allied Vision driver tests. Every test builds its own stand-in
// world; the settings set "max_property_update_delay" to 0.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <halvex/common/level.hpp>
#include <halvex/common/locked_type.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/mods/vimba/vimba_device_state.hpp>

#include <halvex/test/recording_sink.hpp>
#include <halvex/test/settings_document.hpp>
#include <halvex/test/temp_directory.hpp>
#include <halvex/test/watchdog.hpp>

namespace vimba_test {
using halvex::mods::vimba::VimbaDeviceState;
using state_ptr = std::shared_ptr<halvex::common::locked_type<VimbaDeviceState>>;

inline std::string property(const std::string& id, const std::string& value)
{
    return "<property id=\"" + id + "\" value=\"" + value + "\"/>";
}

/// A device node with the required values plus `properties` (device) and `node_properties` ("node"); `node_attributes`
/// replace the node's own.
inline std::string device_xml(const std::string& properties = "", const std::string& node_properties = "",
                              const std::string& node_attributes = "flipX=\"false\" flipY=\"true\" color=\"true\" "
                                                                   "gain=\"1.5\"")
{
    return "<device plugin=\"Vimba\" id=\"cam0\" displayName=\"Cam\">" + property("model", "Alvium 1800 U-240c") +
           properties + "<node " + node_attributes + ">" + property("sensor_type", "IMX392") + node_properties +
           "<channel id=\"raw\"/></node></device>";
}

inline state_ptr make_state(const std::string& xml)
{
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(xml.c_str()));
    return halvex::common::locked_type<VimbaDeviceState>::make_shared(document.document_element());
}

/// How many records read exactly `text` (at any level).
inline std::size_t count_text(const halvex::test::scoped_recording_sink& sink, const std::string& text)
{
    std::size_t count = 0;
    for (const auto& entry : sink.records()) {
        count += entry.text == text ? 1 : 0;
    }
    return count;
}

/// Settings with a property delay of 0 plus the test's own, debug logging recorded, a watchdog.
class VimbaTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        halvex::set_global_loglevel(halvex::common::level::debug);
        dir_.write("settings/core.settings",
                   halvex::test::settings_document(property("max_property_update_delay", "0") + settings()));
        halvex::common::settings_file::instance((dir_.path() / "settings").string());
    }
    virtual std::string settings() const { return {}; }

    halvex::test::watchdog watchdog_;
    halvex::test::temp_directory dir_;
    halvex::test::scoped_recording_sink log_;
};

}  // namespace vimba_test
