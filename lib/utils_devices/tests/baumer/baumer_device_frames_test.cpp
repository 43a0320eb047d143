// Frames through the whole camera object: software triggers answered with the ids their frames carry, also after
// triggers from several threads raced settings changes and reruns of the preparation.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <bgapi2_sim.hpp>
#include <gtest/gtest.h>

#include <halvex/mods/baumer/baumer2.hpp>

#include "baumer_frame_support.hpp"

namespace {
using namespace baumer_test;
using halvex::mods::baumer::Baumer2;

/// A Baumer2 device of `xml`, the ids its data callback announced.
class device_with_frames {
public:
    explicit device_with_frames(const std::string& xml)
    {
        pugi::xml_document document;
        EXPECT_TRUE(document.load_string(xml.c_str()));
        handle_ = Baumer2::generate(document.document_element());
        cam = dynamic_cast<Baumer2*>(handle_.get());
        if (cam != nullptr) {
            cam->registerDataCallback([this](std::uint64_t id, double) {
                {
                    std::scoped_lock lock(mutex_);
                    announced_.push_back(id);
                }
                change_signal::get().notify();
            });
        }
    }
    ~device_with_frames() { handle_.reset(); }  // no callback after this
    device_with_frames(const device_with_frames&) = delete;
    device_with_frames& operator=(const device_with_frames&) = delete;

    /// Waits until the link is online and has applied its settings once.
    bool online(const halvex::test::scoped_recording_sink& log) const
    {
        return wait_for([&] { return cam->get_IsAvailable() && count_text(log, "***    Cam => online    ***") > 0; });
    }
    std::vector<std::uint64_t> announced() const
    {
        std::scoped_lock lock(mutex_);
        return announced_;
    }
    /// One trigger; true when its frame is taken by the returned id.
    ::testing::AssertionResult trigger_and_take()
    {
        const auto id = cam->trigger();
        if (id == 0) {
            return ::testing::AssertionFailure() << "no trigger";
        }
        const auto frame = cam->getData(id, static_cast<int>(std::chrono::milliseconds(patience).count()));
        if (frame.empty() || info_of(frame) == nullptr) {
            return ::testing::AssertionFailure() << "no frame " << id;
        }
        return ::testing::AssertionSuccess();
    }

    Baumer2* cam = nullptr;

private:
    std::shared_ptr<halvex::mods::IDevice> handle_;
    mutable std::mutex mutex_;  // guards announced_
    std::vector<std::uint64_t> announced_;
};

TEST_F(BaumerTest, TriggeredFramesAreTakenByTheIdsTheTriggersReturned)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    device_with_frames device(device_xml());
    ASSERT_NE(device.cam, nullptr);
    ASSERT_TRUE(device.online(log_));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(device.trigger_and_take());
    }
}

// Triggers from two threads while a third changes settings that make the link prepare acquisition again: nothing
// waits on anything for ever, no frame id is announced twice, and once calm the ids match their frames again.
TEST_F(BaumerTest, TriggersRacingSettingsChangesAndPreparationsKeepTheirIds)
{
    bgapi2_sim::build_world(world_of({camera("SN1")}));
    device_with_frames device(device_xml(property("availpixelFormat", "Mono8;Mono12")));
    ASSERT_NE(device.cam, nullptr);
    ASSERT_TRUE(device.online(log_));

    std::atomic<bool> changing{true};
    std::vector<std::thread> triggers;
    for (int t = 0; t < 2; ++t) {
        triggers.emplace_back([&] {
            while (changing) {
                (void)device.cam->trigger();
            }
        });
    }
    std::vector<halvex::mods::setter_result> changes;
    for (int i = 0; i < 20; ++i) {
        changes.push_back(device.cam->set_pixelFormat(i % 2 == 0 ? "Mono12" : "Mono8"));
        changes.push_back(device.cam->set_Gain(1.0 + i % 3));
        changes.push_back(device.cam->set_IntegrationTime(1.0 + i % 4));
    }
    for (const auto& change : changes) {
        EXPECT_EQ(change.wait_for(patience), std::future_status::ready);
    }
    changing = false;
    for (auto& thread : triggers) {
        thread.join();
    }

    // Every frame the camera made is announced once (as a frame or as lost); then a preparation resets the count.
    ASSERT_TRUE(wait_for([&] { return device.announced().size() == bgapi2_sim::status("SN1").frames; }));
    // A frame made before a preparation's stop and numbered after its restart is lost, not numbered again.
    auto ids = device.announced();
    ids.erase(std::remove(ids.begin(), ids.end(), 0u), ids.end());
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an id was announced twice";
    const auto calm = device.cam->set_pixelFormat("Mono8");
    ASSERT_EQ(calm.wait_for(patience), std::future_status::ready);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(device.trigger_and_take()) << all_texts(log_);
    }
}

}  // namespace
