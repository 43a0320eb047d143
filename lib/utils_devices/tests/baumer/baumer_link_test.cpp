// The Baumer link on real threads against stand-in cameras: loading the SDK, finding, losing and reconnecting a
// camera, resuming after a failed pass, giving up, stopping, and software triggers that fail.
#include "baumer/baumer2_device_link.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <bgapi2_sim.hpp>
#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/logger.hpp>

#include "baumer_test_support.hpp"

namespace {
using namespace baumer_test;

// Reads the counter inside the link class's static `baum`, which is shared by the links in the
// process. The tests compare it with what they hold: 0 after a failed construction, 2 while two
// fixtures live.
int live_links()
{
    return *Baumer2DeviceLink::baum.counter->get_accessor();
}

/// While it lives, takes on the logging thread whether a link said it was online as one of `lines` was logged.
class online_probe {
public:
    // The book is shared because the logger owns the sink while the probe still has to read what
    // the sink recorded.
    explicit online_probe(std::vector<std::string> lines) : book_(std::make_shared<book>())
    {
        // The lines go in before the sink is added. From then on another thread may read them in
        // `log`, and no mutex guards them.
        book_->lines = std::move(lines);
        halvex::common::logger::instance()->add_sink(std::make_unique<probe_sink>(book_));
    }
    // Removal goes by name, so this text has to equal what `probe_sink::get_name` returns. Two
    // probes alive at once would share that name.
    ~online_probe() { halvex::common::logger::instance()->remove_sink("test_online_probe"); }
    online_probe(const online_probe&) = delete;
    online_probe& operator=(const online_probe&) = delete;

    // A null pointer switches recording off. The probe does not own the link, so a watched link
    // has to stay alive until `watch` is called with another pointer or null.
    void watch(const Baumer2DeviceLink* link) { book_->link = link; }
    // Returns a copy taken under the lock, so a test can compare it while other threads go on
    // logging.
    std::vector<std::pair<std::string, bool>> seen() const
    {
        std::scoped_lock lock(book_->mutex);
        return book_->seen;
    }

private:
    // State common to the probe and its sink. Whichever of the two is destroyed last frees it.
    struct book {
        std::vector<std::string> lines;  // set before the sink is added
        // Atomic because the test thread sets it in `watch` while a logging thread reads it in
        // `log`.
        std::atomic<const Baumer2DeviceLink*> link{nullptr};
        std::mutex mutex;  // guards seen
        std::vector<std::pair<std::string, bool>> seen;
    };
    class probe_sink : public halvex::common::sink {
    public:
        explicit probe_sink(std::shared_ptr<book> taken) : book_(std::move(taken)) {}
        std::string get_name() const override { return "test_online_probe"; }
        // Runs inside the log call, so `is_online` is asked while the line is being logged. A line
        // has to match an entry of `lines` exactly; a prefix or a longer text is passed over.
        void log(const std::string& text, halvex::common::level) override
        {
            // Loaded once into a local, so the null check and the later call use the same pointer
            // even if `watch` swaps it in between.
            const Baumer2DeviceLink* link = book_->link;
            if (link != nullptr && std::find(book_->lines.begin(), book_->lines.end(), text) != book_->lines.end()) {
                std::scoped_lock lock(book_->mutex);
                book_->seen.emplace_back(text, link->is_online());
            }
        }
        // The wide-text overloads record nothing, so a watched line has to reach the sink as a
        // `std::string`.
        void log(const halvex::wformat&, halvex::common::level, const std::string&) override {}
        void log(const halvex::wmessage&, halvex::common::level, const std::string&) override {}

    private:
        std::shared_ptr<book> book_;
    };
    std::shared_ptr<book> book_;
};

TEST_F(BaumerTest, WithoutTheRuntimeConstructionFailsAndStartsNothing)
{
    const auto state = make_state(device_xml());
    // No simulated world is built in this test, so the constructor has no SDK to load and has to
    // throw.
    EXPECT_THROW(link_fixture{}, halvex::common::exception_shared_lib);
    // The failed construction must not leave its count behind, or a later last link would not be
    // recognised as the last. The log lines below show that loading was tried and that no worker
    // thread was started.
    EXPECT_EQ(live_links(), 0);
    EXPECT_EQ(count_text(log_, "Loading BGAPI2 instance"), 1u);
    EXPECT_EQ(count_text(log_, "Cam worker started."), 0u);
}

TEST_F(BaumerTest, LinksLoadTheSdkOnceAndTheLastReleasesIt)
{
    bgapi2_sim::build_world(world_of({}));  // a system without cameras: the links keep searching
    auto first = std::make_unique<link_fixture>();
    auto second = std::make_unique<link_fixture>();
    // Two links are alive but the SDK was loaded once: the second joined the instance of the
    // first.
    EXPECT_EQ(bgapi2_sim::instance_loads(), 1);
    EXPECT_EQ(live_links(), 2);
    first.reset();
    // The second link still uses the instance, so destroying the first must not release it.
    EXPECT_EQ(bgapi2_sim::instance_releases(), 0);
    second.reset();
    EXPECT_EQ(bgapi2_sim::instance_releases(), 1);
    EXPECT_FALSE(bgapi2_sim::instance_loaded());
    // After a full release the next link has to load again, which brings both the load count and
    // the loading line to 2.
    link_fixture third;
    EXPECT_EQ(bgapi2_sim::instance_loads(), 2);
    EXPECT_EQ(count_text(log_, "Loading BGAPI2 instance"), 2u);
}

TEST_F(BaumerTest, DestroyedWhileSearchingStopsCleanly)
{
    bgapi2_sim::build_world(world_of({}));
    auto fixture = std::make_unique<link_fixture>();
    // A second listing means the worker has finished one pass without a camera and begun another,
    // so the destruction below hits the repeating search and not the start-up.
    ASSERT_TRUE(wait_for([&] { return count_text(log_, "Listing available systems:") >= 2; }));
    fixture.reset();
    // Checked without waiting: by the time the destructor returns, the worker must have ended and
    // logged its shutdown. Each line is expected once, so neither the teardown nor the closing may
    // run twice.
    EXPECT_EQ(count_text(log_, "Cam discoverDevice -> cancellation has been requested. Giving up."), 1u);
    EXPECT_EQ(count_text(log_, "Cam worker -> shut down. Readon: cancellation requested (clean)"), 1u);
    EXPECT_EQ(count_text(log_, "Cam tear down -> device already invalid, closing stream"), 1u);
    EXPECT_EQ(count_text(log_, "Cam closing -> hardware link terminated (clean)"), 1u);
}

TEST_F(BaumerTest, FindsLosesAndReconnectsACamera)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    link_fixture fixture;
    Baumer2DeviceLink& link = *fixture.link;
    // The online line comes last, after the stream is open and the settings are applied.
    ASSERT_TRUE(wait_for([&] { return count_text(log_, "***    Cam => online    ***") == 1; }));
    EXPECT_TRUE(link.is_online());
    // Asks the simulated camera itself, so the link's own view of being online is checked against
    // the device's.
    EXPECT_TRUE(bgapi2_sim::status("SN1").open);
    EXPECT_EQ(link.frame_id_correction, 0);  // a GigE camera
    EXPECT_EQ(count_text(log_, "Attempting to connect device Cam ..."), 1u);

    bgapi2_sim::unplug("SN1");
    // The test waits for the camera to be closed. The offline state and the log lines below are
    // then read without another wait, so they have to be in place before the close.
    ASSERT_TRUE(wait_for([&] { return !bgapi2_sim::status("SN1").open; }));
    EXPECT_FALSE(link.is_online());
    EXPECT_EQ(
        count_text(log_, "Cam detectConnectionLoss -> device connection lost, detected by interface's PNP signal."),
        1u);
    EXPECT_EQ(count_text(log_, "!!!    Cam => offline    !!!"), 1u);
    EXPECT_EQ(count_text(log_, "Cam detectConnectionLoss-> device connection lost. tearing down."), 1u);
    // The second attempt is logged while the camera is still absent, which shows that the link
    // searches again by itself before the camera is plugged back in.
    ASSERT_TRUE(wait_for([&] { return count_text(log_, "Attempting to connect device Cam ...") == 2; }));

    bgapi2_sim::plug("SN1");
    ASSERT_TRUE(wait_for([&] { return count_text(log_, "***    Cam => online    ***") == 2; }));
    EXPECT_TRUE(link.is_online());
    link.offline = true;  // found lost: not online, whatever the pointers hold
    EXPECT_FALSE(link.is_online());
}

// Until the preparation and the forced update after it are done, the camera is stopped or about to be restarted: a
// software trigger sent then would lose its frame. The link says it is online only afterwards.
TEST_F(BaumerTest, IsOnlineOnlyOnceAcquisitionIsPreparedAndTheSettingsApplied)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    bgapi2_sim::unplug("SN1");  // found only once the probe watches the link
    const std::string stream_open = "Cam stream running. Preparing acquisition.";
    const std::string prepared = "Cam acquisition prepared. Synchronizing device settings.";
    // Logged before the forced update is finished, so the link has to deny being online here as
    // well as at the earlier line.
    online_probe probe({stream_open, prepared});
    link_fixture fixture;
    // Set before the camera is plugged in. Otherwise the worker could connect and log the watched
    // lines while the probe has no link to ask.
    probe.watch(fixture.link.get());
    bgapi2_sim::plug("SN1");
    ASSERT_TRUE(wait_for([&] { return count_text(log_, "***    Cam => online    ***") == 1; })) << all_texts(log_);
    EXPECT_TRUE(fixture.link->is_online());
    ASSERT_EQ(probe.seen().size(), 2u);

    // Again after a reconnection: the torn-down connection's state does not carry over.
    bgapi2_sim::unplug("SN1");
    // The old connection has to be closed before the camera returns, so that the second online
    // line belongs to a new connection.
    ASSERT_TRUE(wait_for([&] { return !bgapi2_sim::status("SN1").open; }));
    bgapi2_sim::plug("SN1");
    ASSERT_TRUE(wait_for([&] { return count_text(log_, "***    Cam => online    ***") == 2; })) << all_texts(log_);
    EXPECT_TRUE(fixture.link->is_online());
    // Ends the watching while the link still exists. The fixture is declared after the probe and
    // so destroyed first, and a line logged later would be checked against a dead pointer.
    probe.watch(nullptr);
    // Two connections with two watched lines give four entries in log order, and in each the link
    // still said it was not online.
    EXPECT_EQ(probe.seen(), (std::vector<std::pair<std::string, bool>>{
                                {stream_open, false}, {prepared, false}, {stream_open, false}, {prepared, false}}));
}

TEST_F(BaumerTest, AnotherCamerasUnplugIsIgnored)
{
    auto other = camera("SN2");
    other.model = "VLXT-50M";
    bgapi2_sim::build_world(world_of({camera("SN1"), other}));
    link_fixture fixture;
    ASSERT_TRUE(wait_for([&] { return fixture.link->is_online(); }));
    bgapi2_sim::unplug("SN2");
    // Without this wait the checks below could pass simply because the worker had not looked at
    // the event yet.
    ASSERT_TRUE(wait_for([&] { return bgapi2_sim::pending_events("if0") == 0; }));  // polled and passed over
    EXPECT_TRUE(fixture.link->is_online());
    EXPECT_TRUE(bgapi2_sim::status("SN1").open);
    EXPECT_EQ(count_text(log_, "!!!    Cam => offline    !!!"), 0u);
}

TEST_F(BaumerTest, GivesUpAfterTenAttemptsAndAsksForOneRestart)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    // No repeat count is given, so opening fails on each attempt until the link gives up.
    bgapi2_sim::inject_fault("SN1", "OpenExclusive");  // found by discovery, never opened
    link_fixture fixture;
    ASSERT_TRUE(wait_for([&] { return *fixture.restarts == 1; }));
    // The restart callback may run before the loop has ended. Waiting for the final line makes the
    // exact counts below stable.
    ASSERT_TRUE(wait_for([&] { return count_text(log_, "Cam acquisition loop terminated") == 1; }));
    EXPECT_TRUE(fixture.link->stop_requested);
    EXPECT_EQ(count_text(log_, "Attempting to connect device Cam ..."), 1u);
    // The first attempt has its own line, checked above, so the numbered ones run from 2 to 10.
    // That is 1 + 9 = 10 attempts, matching the ten "device not found" lines.
    for (int attempt = 2; attempt <= 10; ++attempt) {
        EXPECT_EQ(count_text(log_, "Cam - failed to connect. Attempt again... " + std::to_string(attempt) + " / 10"),
                  1u);
    }
    EXPECT_EQ(count_text(log_, "Cam - failed to connect. Attempt again... 11 / 10"), 0u);
    EXPECT_EQ(count_text(log_, "Cam device not found "), 10u);
    EXPECT_EQ(count_text(log_, "Cam Giving up hardware link. Check cables. Trying to reset entire module."), 1u);
    // Read again after the loop has ended, to show that the shutdown did not ask for a second
    // restart.
    EXPECT_EQ(*fixture.restarts, 1);
}

TEST_F(BaumerTest, TheSdkLockIsFreeWhileALinkPausesItsSearch)
{
    // The two-minute pause makes a lock held during it show up as a hang instead of a short delay.
    halvex::mods::baumer::set_link_timing({std::chrono::minutes(2), std::chrono::milliseconds(5)});
    bgapi2_sim::build_world(world_of({}));
    link_fixture fixture;
    ASSERT_TRUE(wait_for([&] { return count_text(log_, "Listing available systems:") == 1; }));
    // Held across the pause, this would wait two minutes and the watchdog would end the test.
    std::scoped_lock sdk(Baumer2DeviceLink::baumer_sdk_static_mutex);
    // Still one listing, so the lock was obtained during the first pause and not after a second
    // pass.
    EXPECT_EQ(count_text(log_, "Listing available systems:"), 1u);
}

/// How many records read exactly `text` at `level`.
std::size_t count_at(const halvex::test::scoped_recording_sink& sink, const std::string& text,
                     halvex::common::level level)
{
    const auto records = sink.records();
    // `count_if` returns a signed type; the cast lets the tests compare the result with unsigned
    // literals such as `1u`.
    return static_cast<std::size_t>(std::count_if(
        records.begin(), records.end(), [&](const auto& entry) { return entry.text == text && entry.level == level; }));
}

TEST_F(BaumerTest, AFailedPassIsLoggedAndTheNextPassReconnects)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    link_fixture fixture;
    ASSERT_TRUE(wait_for([&] { return count_text(log_, "***    Cam => online    ***") == 1; })) << all_texts(log_);
    // The last synchronisation moved 20 s back: the pass's periodic one is due, and its latch fails once.
    bgapi2_sim::inject_fault("SN1/TimestampLatch", "Execute", bgapi2_sim::failure::error, 1);
    fixture.state->get_mutable_accessor()->clock_adjustment = -20000;
    const std::string resume = "Unhandled exception in acquisition thread of device Cam. Trying to resume.";
    ASSERT_TRUE(wait_for([&] { return count_text(log_, resume) == 1; })) << all_texts(log_);
    EXPECT_EQ(count_at(log_, resume, halvex::common::level::info), 1u);
    const auto texts = log_.texts();
    EXPECT_NE(
        std::find(
            texts.begin(), texts.end(),
            "Cam unhandled exception in device thread: hardware malfunction exception: Failed to synchronize device."),
        texts.end())
        << all_texts(log_);
    ASSERT_TRUE(wait_for([&] { return count_text(log_, "***    Cam => online    ***") == 2; })) << all_texts(log_);
    // One attempt from the start and one after the failure: the link resumed through a complete
    // reconnection instead of carrying on with the old one.
    EXPECT_EQ(count_text(log_, "Attempting to connect device Cam ..."), 2u);
    EXPECT_TRUE(fixture.link->is_online());
    EXPECT_TRUE(bgapi2_sim::status("SN1").open);
}

TEST_F(BaumerTest, ASoftwareTriggerWithoutACameraOrRefusedByItIsAnErrorNotAnException)
{
    const std::string failed = "Device Cam has major problems obtaining data (trigger failed).";
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    bgapi2_sim::unplug("SN1");  // searching: no camera to trigger
    link_fixture fixture;
    EXPECT_NO_THROW(fixture.link->executeSoftwareTrigger());
    EXPECT_EQ(count_at(log_, failed, halvex::common::level::error), 1u);

    bgapi2_sim::plug("SN1");
    ASSERT_TRUE(wait_for([&] { return fixture.link->is_online(); })) << all_texts(log_);
    // Drops the writes of the preparation, so the count at the end covers just the two triggers
    // below.
    bgapi2_sim::clear_feature_writes();
    bgapi2_sim::inject_fault("SN1/TriggerSoftware", "Execute", bgapi2_sim::failure::error, 1);
    EXPECT_NO_THROW(fixture.link->executeSoftwareTrigger());
    EXPECT_EQ(count_at(log_, failed, halvex::common::level::error), 2u);
    fixture.link->executeSoftwareTrigger();  // the camera takes the next one
    EXPECT_EQ(count_at(log_, failed, halvex::common::level::error), 2u);
    // Two triggers were sent since the clearing, but the refused one leaves no write, so one entry
    // is expected.
    const auto writes = bgapi2_sim::feature_writes("SN1");
    EXPECT_EQ(std::count(writes.begin(), writes.end(), bgapi2_sim::feature_write{"SN1", "TriggerSoftware", "Execute"}),
              1);
}

TEST_F(BaumerTest, WithoutABaumerSystemTheSearchEndsAfterOnePass)
{
    bgapi2_sim::build_world({{bgapi2_sim::system_spec{"other", "Acme", "GEV", {}}}});
    link_fixture fixture;
    // A missing camera system ends the worker, whereas a system without cameras, as in the tests
    // above, keeps it searching.
    ASSERT_TRUE(
        wait_for([&] { return count_text(log_, "Cam worker -> no Baumer camera system. Worker ended.") == 1; }));
    EXPECT_EQ(count_text(log_, "No Baumer camera system found for device 'Cam'."), 1u);
    EXPECT_EQ(count_text(log_, "Skipping non Baumer system \"other\" (other)"), 1u);
    EXPECT_EQ(count_text(log_, "Listing available systems:"), 1u);
    EXPECT_FALSE(fixture.link->is_online());
}

}  // namespace
