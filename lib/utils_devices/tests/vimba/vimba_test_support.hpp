#pragma once
// Device nodes, settings and log recording for the Allied Vision driver tests. Every test builds its own stand-in
// world; the settings set "max_property_update_delay" to 0.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <halvex/common/level.hpp>
#include <halvex/common/locked_type.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/logger.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/mods/vimba/vimba_device_state.hpp>

#include <halvex/test/recording_sink.hpp>
#include <halvex/test/settings_document.hpp>
#include <halvex/test/temp_directory.hpp>
#include <halvex/test/watchdog.hpp>

#include "../dropped_frames.hpp"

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

/// How long a test waits for something the driver's threads do before it fails.
inline constexpr std::chrono::seconds patience{30};

/// The texts logged while it exists, and waits for them: a test waits on what the driver's threads log, never by
/// sleeping. Thread-safe.
class log_watch {
public:
    log_watch() { halvex::common::logger::instance()->add_sink(std::make_unique<watch_sink>(book_)); }
    ~log_watch() { halvex::common::logger::instance()->remove_sink(name); }
    log_watch(const log_watch&) = delete;
    log_watch& operator=(const log_watch&) = delete;

    std::size_t count(const std::string& text) const
    {
        std::scoped_lock lock(book_->mutex);
        std::size_t n = 0;
        for (const auto& entry : book_->texts) {
            n += entry == text ? 1 : 0;
        }
        return n;
    }
    /// Waits until `text` was logged `times` times; false when patience ran out.
    bool wait_for(const std::string& text, std::size_t times = 1) const
    {
        return wait_until([&] { return count(text) >= times; });
    }
    /// Waits until `condition` holds, testing it again after every record; false when patience ran out.
    bool wait_until(const std::function<bool()>& condition) const
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        while (true) {
            std::uint64_t seen = 0;
            {
                std::scoped_lock lock(book_->mutex);
                seen = book_->version;
            }
            if (condition()) {
                return true;
            }
            std::unique_lock lock(book_->mutex);
            if (!book_->changed.wait_until(lock, deadline, [&] { return book_->version != seen; })) {
                lock.unlock();
                return condition();
            }
        }
    }
    std::vector<std::string> texts() const
    {
        std::scoped_lock lock(book_->mutex);
        return book_->texts;
    }
    /// Every text, one a line: shown when a wait fails.
    std::string dump() const
    {
        std::string out;
        for (const auto& text : texts()) {
            out += text + "\n";
        }
        return out;
    }

private:
    static constexpr const char* name = "vimba_test_watch";
    struct book {
        mutable std::mutex mutex;  // guards texts and version
        std::condition_variable changed;
        std::vector<std::string> texts;
        std::uint64_t version = 0;
    };
    class watch_sink : public halvex::common::sink {
    public:
        explicit watch_sink(std::shared_ptr<book> b) : book_(std::move(b)) {}
        std::string get_name() const override { return name; }
        void log(const std::string& text, halvex::common::level) override { add(text); }
        void log(const halvex::wformat& format, halvex::common::level, const std::string&) override
        {
            add(halvex::get_msgid(format));
        }
        void log(const halvex::wmessage& message, halvex::common::level, const std::string&) override
        {
            add(halvex::get_msgid(message));
        }

    private:
        void add(std::string text)
        {
            {
                std::scoped_lock lock(book_->mutex);
                book_->texts.push_back(std::move(text));
                ++book_->version;
            }
            book_->changed.notify_all();
        }
        std::shared_ptr<book> book_;
    };
    std::shared_ptr<book> book_ = std::make_shared<book>();
};

using devices_test::dropped_frames;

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
