// The log records of the frame and what vurex_shutdown ends, seen from inside the library.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/log.hpp>
#include <halvex/common/logger.hpp>
#include <halvex/common/translation.hpp>

#include "call_frame.hpp"
#include "library_state.hpp"
#include "registries.hpp"
#include "settings_folder.hpp"
#include "vurex.h"

namespace {
using vurex_test::fresh_settings;
// One log record as the sink received it, with the level as a number: 1 for an error, 3 for
// information, 4 for debug.
struct Record {
    int level;
    std::string text;
};

// Shared by the test and its sink, so the records and the flag can still be read after shut-down
// has destroyed the sink.
struct Capture {
    std::mutex mutex;  // guards records and destroyed
    std::vector<Record> records;
    bool destroyed = false;
    // Looks for an exact match of level and text anywhere in the records; it tells nothing about
    // their order or number.
    bool has(int level, const std::string& text)
    {
        std::scoped_lock lock(mutex);
        for (const auto& record : records) {
            if (record.level == level && record.text == text) {
                return true;
            }
        }
        return false;
    }
};

// The logger owns the sink; the sink shares ownership of the Capture. The three log overloads all
// end in add, so each kind of record is stored in the same form.
class CaptureSink : public halvex::common::sink {
public:
    explicit CaptureSink(std::shared_ptr<Capture> capture) : capture_(std::move(capture)) {}
    ~CaptureSink() override
    {
        // The mutex is still alive here, since capture_ is released only after the destructor's
        // body has run.
        std::scoped_lock lock(capture_->mutex);
        capture_->destroyed = true;
    }
    std::string get_name() const override { return "test_capture"; }
    void log(const std::string& text, halvex::common::level level) override { add(level, text); }
    void log(const halvex::wformat& format, halvex::common::level level, const std::string&) override
    {
        // Keeps what get_msgid yields for a translatable record, so the tests compare one narrow
        // text whatever the locale.
        add(level, halvex::get_msgid(format));
    }
    void log(const halvex::wmessage& message, halvex::common::level level, const std::string&) override
    {
        add(level, halvex::get_msgid(message));
    }

private:
    void add(halvex::common::level level, std::string text)
    {
        std::scoped_lock lock(capture_->mutex);
        capture_->records.push_back({static_cast<int>(level), std::move(text)});
    }
    std::shared_ptr<Capture> capture_;
};

// Called after vurex_init in both tests, so records written during initialisation are not
// captured.
std::shared_ptr<Capture> capture_log()
{
    auto capture = std::make_shared<Capture>();
    halvex::get_logger()->add_sink(std::make_unique<CaptureSink>(capture));
    return capture;
}

TEST(FrameLog, FailuresLogTheDebugTextThenClassAndMessageAtError)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 4), VUREX_STATUS_OK);
    auto capture = capture_log();
    const char* no_path = nullptr;
    // Goes through call_frame directly, under the name of a real function that is not called
    // itself. The null pointer makes require end the call, and the name given here must reappear
    // in the message.
    halvex::sdk::call_frame("vurex_measurement_load", [&](halvex::sdk::Frame& frame) {
        frame.require(no_path, "i_path");
        return VUREX_STATUS_OK;
    });
    const std::string text = "input 'i_path' cannot be NULL in function: vurex_measurement_load";
    EXPECT_TRUE(capture->has(4, text));
    EXPECT_TRUE(capture->has(1, "invalid argument exception: " + text));
    EXPECT_FALSE(capture->has(4, "error in vurex_measurement_load"));  // the input check writes no "error in"

    // The return type is spelled out because the body only throws; it would otherwise be deduced
    // as void instead of the int status.
    halvex::sdk::call_frame("vurex_f", [](halvex::sdk::Frame&) -> int {
        throw halvex::common::exception_invalid_value(halvex::to_wmsg("bad value"), 1);
    });
    EXPECT_TRUE(capture->has(4, "error in vurex_f"));
    EXPECT_TRUE(capture->has(1, "invalid value exception: bad value"));
}

TEST(ShutDown, ReleasesTheRegistriesButTheWorkersAndStopsTheLoggerLast)
{
    ASSERT_EQ(vurex_init(fresh_settings().c_str(), 3), VUREX_STATUS_OK);
    auto capture = capture_log();
    ASSERT_EQ(vurex_shutdown(), VUREX_STATUS_OK);
    // The sink can hold this record only if it was still attached when shut-down began, which is
    // why the logger has to go after the message.
    EXPECT_TRUE(capture->has(3, "Vurex is shutting down..."));
    EXPECT_TRUE(capture->destroyed);  // the logger's sinks, the caller's callbacks among them, are gone
    EXPECT_EQ(halvex::sdk::_mesuVault, nullptr);
    EXPECT_EQ(halvex::sdk::_sessionFileVault, nullptr);
    EXPECT_EQ(halvex::sdk::_eventVault, nullptr);
    // Shut-down leaves this one registry in place, unlike the three above.
    EXPECT_NE(halvex::sdk::_workerVault, nullptr);
    // A lookup in a released registry must raise an exception instead of following the null
    // pointer; the C functions depend on this for calls made after shut-down.
    EXPECT_THROW(halvex::sdk::lookup(halvex::sdk::_mesuVault, 1), halvex::common::exception_invalid_state);
}
}  // namespace
