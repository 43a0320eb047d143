#pragma once
// Calibrations for live acquisition contexts, derived from the demo calibration with other device elements, and the
// settings every such test runs with.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <halvex/acquisition/acquisition_context.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/logger.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/ketrane/register.hpp>
#include <halvex/mods/simcam/simcam.hpp>
#include <halvex/test/build_paths.hpp>
#include <halvex/test/change_signal.hpp>
#include <halvex/test/recording_sink.hpp>

#include "change_report.hpp"
#include "live/running_threads.hpp"
#include "test_device.hpp"

namespace acquisition_test {

using namespace std::chrono_literals;

/// No real-time threads on the test machines: every thread role of the context uses "SCHED_OTHER". Call first,
/// before anything reads the settings of a thread role.
inline void use_plain_scheduling()
{
    auto& settings = halvex::common::settings_file::instance("");
    for (const char* role : {"high_priority_processing_thread", "device_communication_thread", "other_thread"}) {
        settings.force_property(std::string(role) + "_scheduler", "SCHED_OTHER");
    }
}

/// Registers the simulated product, the simulated camera and the scriptable device, once per process.
inline void register_modules()
{
    static std::once_flag once;
    std::call_once(once, [] {
        auto registry = halvex::factory::ModuleRegistry::process();
        halvex::mods::ketrane::register_module(registry);
    });
    register_test_devices();
}

inline std::string demo_calibration_text()
{
    std::ifstream in(halvex::test::source_dir() / "share/calibrations/simproduct/init.xml", std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// The demo calibration with `devices` (device elements) in place of its own; the scripts' "deviceID" attributes
/// name `script_device` instead of the demo's camera.
inline std::string calibration_with(const std::string& devices, const std::string& script_device)
{
    pugi::xml_document document;
    document.load_string(demo_calibration_text().c_str());
    auto configuration = document.child("configuration");
    while (auto device = configuration.child("device")) {
        configuration.remove_child(device);
    }
    pugi::xml_document fragment;
    fragment.load_string(("<devices>" + devices + "</devices>").c_str());
    const auto operation = configuration.child("operation");
    for (const auto& device : fragment.child("devices").children()) {
        configuration.insert_copy_before(device, operation);
    }
    for (const auto& command : document.select_nodes("//*[@deviceID]")) {
        command.node().attribute("deviceID").set_value(script_device.c_str());
    }
    std::ostringstream text;
    document.save(text);
    return text.str();
}

/// `calibration` with the script of `mode` replaced by `commands` (script child elements); a mode the calibration
/// lacks is added.
inline std::string with_mode_script(const std::string& calibration, const std::string& mode,
                                    const std::string& commands)
{
    pugi::xml_document document;
    document.load_string(calibration.c_str());
    auto operation = document.child("configuration").child("operation");
    auto element = operation.find_child_by_attribute("mode", "name", mode.c_str());
    if (!element) {
        element = operation.append_child("mode");
        element.append_attribute("name").set_value(mode.c_str());
    }
    element.remove_child("script");
    auto script = element.append_child("script");
    pugi::xml_document fragment;
    fragment.load_string(("<script>" + commands + "</script>").c_str());
    for (const auto& command : fragment.child("script").children()) {
        script.append_copy(command);
    }
    std::ostringstream text;
    document.save(text);
    return text.str();
}

/// A simulated camera element of 64 pixels width; its items are named "raw_<id>".
inline std::string simcam_element(const std::string& id, bool primary, bool required = true, bool clock_sync = false)
{
    return "<device plugin=\"SimCam\" id=\"" + id + "\" displayName=\"Camera " + id + "\" link=\"" +
           (required ? "required" : "optional") + "\" primary=\"" + (primary ? "true" : "false") + "\" clock_sync=\"" +
           (clock_sync ? "true" : "false") +
           "\"><property id=\"mode\" value=\"simulated\"/><property id=\"res_x\" value=\"64\"/>"
           "<property id=\"init_running\" value=\"true\"/><property id=\"init_fps\" value=\"10\"/>"
           "<node gain=\"1.0\"><channel id=\"raw_" +
           id + "\"/></node></device>";
}

inline std::shared_ptr<const halvex::factory::Calibration> make_calibration(const std::string& text)
{
    register_modules();
    return std::make_shared<halvex::factory::Calibration>(text, "", "init.xml", "/calibrations/test/init.xml", true,
                                                          std::nullopt, std::nullopt);
}

/// A log sink that reports each record as a change. The logger calls its sinks in byte-wise order of their names;
/// this name sorts after the recording sinks', so a woken wait finds the record in their books already.
class change_signal_sink : public halvex::common::sink {
public:
    static constexpr const char* name = "test_recorder_change_signal";
    std::string get_name() const override { return name; }
    void log(const std::string&, halvex::common::level) override { halvex::test::change_signal::get().notify(); }
    void log(const halvex::wformat&, halvex::common::level, const std::string&) override
    {
        halvex::test::change_signal::get().notify();
    }
    void log(const halvex::wmessage&, halvex::common::level, const std::string&) override
    {
        halvex::test::change_signal::get().notify();
    }
};

/// From the first call on, for the rest of the process, whatever changes the states the tests wait for reports to
/// the change signal: the contexts' parts, the simulated camera, the log (the scriptable devices always do).
inline void report_changes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        const auto notify = [] { halvex::test::change_signal::get().notify(); };
        halvex::acquisition::set_change_observer(notify);
        halvex::mods::simcam::SimCam::set_change_observer(notify);
        halvex::common::logger::instance()->add_sink(std::make_unique<change_signal_sink>());
    });
}

/// Waits until `condition` holds, testing it again after each reported change; false after `timeout`.
/// `condition` only reads.
inline bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 20s)
{
    report_changes();
    return halvex::test::wait_for_change(condition, timeout);
}

/// Whether every thread the live contexts started has ended, update threads that outlive their context included.
/// (The system's own count of threads may lag behind a thread's end, and tells of it nothing to wait on.)
inline bool no_context_thread_running()
{
    return halvex::acquisition::running_threads() == 0;
}

/// The threads of this process now.
inline std::size_t thread_count()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

/// Whether a thread of this process carries `name` now (as the system keeps it: its first 15 characters).
inline bool has_thread_named(const std::string& name)
{
    const std::string kept = name.substr(0, 15);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string text;
        if (std::getline(comm, text) && text == kept) {
            return true;
        }
    }
    return false;
}

/// Whether a shared future of a setter is answered.
template <class Future>
bool ready(const Future& future)
{
    return future.wait_for(0s) == std::future_status::ready;
}

/// Waits generously for `future` to be answered, then rethrows what it holds.
template <class Future>
void wait_answered(const Future& future)
{
    ASSERT_EQ(future.wait_for(20s), std::future_status::ready);
    future.get();
}

/// How often `text` was logged.
inline std::size_t times_logged(const halvex::test::scoped_recording_sink& sink, const std::string& text)
{
    const auto texts = sink.texts();
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}
inline bool logged(const halvex::test::scoped_recording_sink& sink, const std::string& text)
{
    return times_logged(sink, text) > 0;
}

/// Every test of a live context: plain scheduling, debug logging, the modules registered; controls forgotten after.
class ContextTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        use_plain_scheduling();
        halvex::set_global_loglevel(halvex::common::level::debug);
        register_modules();
        // A sanitizer starts its own helper thread at the first thread creation; have it before any count.
        std::thread([] {}).join();
    }
    void TearDown() override { reset_controls(); }

    static std::shared_ptr<halvex::acquisition::AcquisitionContext> context_of(const std::string& devices,
                                                                               const std::string& script_device)
    {
        return std::make_shared<halvex::acquisition::AcquisitionContext>(
            make_calibration(calibration_with(devices, script_device)));
    }
    static std::shared_ptr<halvex::acquisition::AcquisitionContext>
    initialized_context(const std::string& devices, const std::string& script_device)
    {
        auto context = context_of(devices, script_device);
        EXPECT_TRUE(eventually([&] { return context->get_isInitialized(); }));
        return context;
    }
};

}  // namespace acquisition_test
