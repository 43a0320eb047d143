#pragma once
// Device nodes, stand-in worlds and waits for the Baumer driver tests. Every test builds its own world; the
// settings set "max_property_update_delay" to 0 and the link pauses are short, so links react at once.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <bgapi2_sim.hpp>
#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <halvex/common/level.hpp>
#include <halvex/common/locked_type.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/logger.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/mods/baumer/baumer2_device_state.hpp>
#include <halvex/mods/baumer/link_timing.hpp>

#include <halvex/test/change_signal.hpp>
#include <halvex/test/recording_sink.hpp>
#include <halvex/test/settings_document.hpp>
#include <halvex/test/temp_directory.hpp>
#include <halvex/test/watchdog.hpp>

#include "baumer/baumer2_device_link.hpp"

namespace baumer_test {
using halvex::mods::baumer::Baumer2DeviceLink;
using halvex::mods::baumer::Baumer2DeviceState;
using state_ptr = Baumer2DeviceLink::state_ptr;

constexpr auto patience = std::chrono::seconds(20);

inline std::string property(const std::string& id, const std::string& value)
{
    return "<property id=\"" + id + "\" value=\"" + value + "\"/>";
}

/// A device node with the required values plus `properties` (device) and `node_properties` ("node");
/// `attributes` go on the device element.
inline std::string device_xml(const std::string& properties = "", const std::string& node_properties = "",
                              const std::string& attributes = "")
{
    return "<device plugin=\"Baumer2\" id=\"cam0\" displayName=\"Cam\" " + attributes + ">" +
           property("model", "VCXG-13M") + property("deviceTimeFreq", "1000000000") + properties +
           "<node flipX=\"false\" flipY=\"true\" gain=\"1.5\">" + property("sensor_type", "IMX174") + node_properties +
           "<channel id=\"raw\"/></node></device>";
}

inline state_ptr make_state(const std::string& xml)
{
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(xml.c_str()));
    return halvex::common::locked_type<Baumer2DeviceState>::make_shared(document.document_element());
}

/// Settings of the test process: the given properties plus a property delay of 0.
inline void use_settings(const halvex::test::temp_directory& dir, const std::string& properties = "")
{
    dir.write("settings/core.settings",
              halvex::test::settings_document(property("max_property_update_delay", "0") + properties));
    halvex::common::settings_file::instance((dir.path() / "settings").string());
}

/// A Baumer GigE system "sys" with interface "if0" (192.168.1.10/24) holding the cameras.
inline bgapi2_sim::world_spec world_of(std::vector<bgapi2_sim::camera_spec> cameras, const std::string& tl_type = "GEV")
{
    bgapi2_sim::interface_spec face{"if0", "eth0", tl_type, 0xC0A8010A, 0xFFFFFF00, std::move(cameras)};
    return {{bgapi2_sim::system_spec{"sys", "Baumer", tl_type, {face}}}};
}

/// A camera of the model the device nodes ask for, in the interface's subnet.
inline bgapi2_sim::camera_spec camera(const std::string& serial)
{
    bgapi2_sim::camera_spec spec;
    spec.serial = serial;
    spec.ip = 0xC0A80114;
    spec.mask = 0xFFFFFF00;
    return spec;
}

/// Opens the one camera of the world exclusively.
inline BGAPI2::Device* open_only_camera()
{
    auto* systems = BGAPI2::SystemList::GetInstance();
    systems->Refresh(true);
    BGAPI2::System* system = systems->begin()->second;
    system->Open();
    system->GetInterfaces()->Refresh(100);
    BGAPI2::Interface* face = system->GetInterfaces()->begin()->second;
    face->Open();
    face->GetDevices()->Refresh(100);
    BGAPI2::Device* device = face->GetDevices()->begin()->second;
    device->OpenExclusive();
    return device;
}

/// The change signal of the tests' waits: the stand-in's world, the log, the driver's link and the tests' own
/// callbacks each report their changes to it.
using halvex::test::change_signal;

/// Waits until `condition` holds, testing it again after each reported change; false when `patience` ran out.
/// `condition` only reads: it must report no change itself.
inline bool wait_for(const std::function<bool()>& condition)
{
    return halvex::test::wait_for_change(condition, patience);
}

/// A log sink that reports each record as a change. The logger calls its sinks in byte-wise order of their names;
/// this name sorts after the recording sink's, so a woken wait finds the record in the book already.
class change_signal_sink : public halvex::common::sink {
public:
    static constexpr const char* name = "test_recorder_change_signal";
    std::string get_name() const override { return name; }
    void log(const std::string&, halvex::common::level) override { change_signal::get().notify(); }
    void log(const halvex::wformat&, halvex::common::level, const std::string&) override
    {
        change_signal::get().notify();
    }
    void log(const halvex::wmessage&, halvex::common::level, const std::string&) override
    {
        change_signal::get().notify();
    }
};

/// While it lives, the stand-in's world, the log and every Baumer link report their changes to the change signal.
class scoped_change_reports {
public:
    scoped_change_reports()
    {
        halvex::common::logger::instance()->add_sink(std::make_unique<change_signal_sink>());
        bgapi2_sim::set_change_observer([] { change_signal::get().notify(); });
        Baumer2DeviceLink::set_change_observer([] { change_signal::get().notify(); });
    }
    ~scoped_change_reports()
    {
        Baumer2DeviceLink::set_change_observer(nullptr);
        bgapi2_sim::set_change_observer({});
        halvex::common::logger::instance()->remove_sink(change_signal_sink::name);
    }
    scoped_change_reports(const scoped_change_reports&) = delete;
    scoped_change_reports& operator=(const scoped_change_reports&) = delete;
};

/// How many records read exactly `text` (at any level).
inline std::size_t count_text(const halvex::test::scoped_recording_sink& sink, const std::string& text)
{
    std::size_t count = 0;
    for (const auto& entry : sink.records()) {
        count += entry.text == text ? 1 : 0;
    }
    return count;
}

/// Every recorded text, one a line: shown when a wait for a line fails.
inline std::string all_texts(const halvex::test::scoped_recording_sink& sink)
{
    std::string out;
    for (const auto& text : sink.texts()) {
        out += text + "\n";
    }
    return out;
}

/// Settings, short link pauses, debug logging recorded, a watchdog; the world is reset afterwards.
class BaumerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        halvex::set_global_loglevel(halvex::common::level::debug);
        use_settings(dir_, settings());
        halvex::mods::baumer::set_link_timing({std::chrono::milliseconds(5), std::chrono::milliseconds(5)});
    }
    /// Further settings properties of the test.
    virtual std::string settings() const { return {}; }
    void TearDown() override
    {
        BGAPI2::SystemList::ReleaseInstance();
        bgapi2_sim::reset_world();
    }

    halvex::test::watchdog watchdog_;
    halvex::test::temp_directory dir_;
    halvex::test::scoped_recording_sink log_;
    scoped_change_reports reports_;  // after log_, so its sink goes before the recording sink does
};

/// A link over a state of `xml`; restarts are counted.
struct link_fixture {
    state_ptr state;
    std::shared_ptr<std::atomic<int>> restarts = std::make_shared<std::atomic<int>>(0);
    std::unique_ptr<Baumer2DeviceLink> link;

    explicit link_fixture(const std::string& xml = device_xml()) : state(make_state(xml))
    {
        auto counter = restarts;
        link = std::make_unique<Baumer2DeviceLink>(
            state,
            [counter] {
                ++*counter;
                change_signal::get().notify();
            },
            [](halvex::mods::frame_data_map, unsigned, double) {});
    }
};

}  // namespace baumer_test
