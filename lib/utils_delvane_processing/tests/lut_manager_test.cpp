// The LUT manager with real threads: four application slots, waiting callers served in order, one rebuild for
// callers with the same new offsets, each caller's own table when offsets change under it, and failures that free
// their slot.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/delvane_processing/lut_builder.hpp>
#include <halvex/delvane_processing/lut_manager.hpp>
#include <halvex/test/expect_refusal.hpp>
#include <halvex/test/recording_sink.hpp>
#include <halvex/test/thread_gate.hpp>

#include "delvane_synth.hpp"
#include "lut_test_support.hpp"

namespace {
namespace dc = halvex::delvane_common;
namespace dp = halvex::delvane_processing;
namespace hd = halvex::data;
namespace synth = halvex::tools::synth;
using raw_ptr = std::shared_ptr<const hd::IGenericData>;
using namespace std::chrono_literals;

constexpr auto patience = 60s;  // generous: the machine may be loaded

/// Waits until `condition` holds, giving the processor up between looks; false when patience runs out.
bool eventually(const std::function<bool()>& condition)
{
    // A steady clock keeps the deadline clear of changes to the system time. The condition is
    // looked at before the deadline, so one that holds returns true at once, even after a long
    // stall.
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

/// A processor that records every application and holds each caller at the gate of its raw frame.
class GatedProcessor : public dc::ILutProcessor {
public:
    // One application as the processor received it. The table is held by shared pointer, so it can
    // still be compared after the manager has moved on to another one, and two equal pointers
    // really mean one table. The raw pointer serves only as the frame's identity.
    struct Call {
        const hd::IGenericData* raw;
        std::shared_ptr<const hd::IGenericData> lut;
        dc::offsets offsets;
    };

    // Forwards to processPrepared, so an application is recorded and gated whichever entry the
    // manager uses. The two null arguments are ones that processPrepared ignores.
    dc::cubalize_return_t process(raw_ptr raw, raw_ptr lut, const dc::offsets& offsets, dc::ProcessingDataType type,
                                  std::optional<unsigned long> channel) const override
    {
        return processPrepared(std::move(raw), nullptr, nullptr, std::move(lut), offsets, type, channel);
    }

    dc::cubalize_return_t processPrepared(raw_ptr raw, raw_ptr, raw_ptr, raw_ptr lut, const dc::offsets& offsets,
                                          dc::ProcessingDataType, std::optional<unsigned long>) const override
    {
        std::shared_ptr<halvex::test::Gate> gate;
        {
            // Recording, the failure check and the count happen under one lock, so a caller
            // counted by inside() is already in calls(). A failing call is recorded too, but
            // throws before the count goes up, so there is nothing to take back.
            std::scoped_lock lock(mutex_);
            calls_.push_back({raw.get(), lut, offsets});
            if (raw.get() == failing_)
                throw halvex::common::exception_invalid_state(halvex::translate("test failure"), 1);
            gate = gate_of(raw.get());
            ++inside_;
        }
        // The lock must be released before this wait: open() needs the same mutex, so a caller
        // sleeping with it held could not be let go.
        gate->wait();
        std::scoped_lock lock(mutex_);
        --inside_;
        return {};
    }

    void open(const raw_ptr& raw)
    {
        // gate_of makes the gate if no caller has reached it yet, and a caller arriving later
        // finds that same gate. Tests may therefore open a frame before its application begins.
        std::scoped_lock lock(mutex_);
        gate_of(raw.get())->open();
    }
    void fail_for(const raw_ptr& raw)
    {
        std::scoped_lock lock(mutex_);
        // Holds one frame at a time; a second call replaces the first. Every application of that
        // frame throws until then.
        failing_ = raw.get();
    }
    int inside() const
    {
        std::scoped_lock lock(mutex_);
        return inside_;
    }
    // Returns a copy, so a test can walk through the calls without the lock while other callers
    // are still adding theirs.
    std::vector<Call> calls() const
    {
        std::scoped_lock lock(mutex_);
        return calls_;
    }

private:
    // Call with mutex_ held: the map is changed here without locking, and locking again would
    // deadlock because the mutex is not recursive.
    std::shared_ptr<halvex::test::Gate> gate_of(const hd::IGenericData* raw) const
    {
        auto& gate = gates_[raw];
        if (!gate)
            gate = std::make_shared<halvex::test::Gate>();
        return gate;
    }

    mutable std::mutex mutex_;  // guards everything below
    mutable std::map<const hd::IGenericData*, std::shared_ptr<halvex::test::Gate>> gates_;
    mutable std::vector<Call> calls_;
    mutable int inside_ = 0;
    const hd::IGenericData* failing_ = nullptr;
};

// The small camera (64 x 48 sensor, 16 x 12 x 8 cube) with a manager whose applications the test holds.
class LutManagerThreads : public ::testing::Test {
protected:
    LutManagerThreads()
        : parameters_(synth::rectangular_delvane_parameters()), records_(synth::make_delvane_records(parameters_)),
          lens_(records_.lens), homography_(records_.homography),
          dispersion_(records_.dispersion, homography_, lens_, 500, 640, 20, 8, records_.channel_offsets)
    {
        // SameNewOffsetsAreBuiltOnce counts a debug message, so the level has to let debug
        // messages through.
        halvex::set_global_loglevel(halvex::common::level::debug);
        auto processor = std::make_unique<GatedProcessor>();
        // The pointer is taken before ownership moves to the manager, and is valid only as long as
        // manager_ lives.
        processor_ = processor.get();
        manager_ = std::make_unique<dp::LutManager>(records_.lens, records_.homography, dispersion_, factory(),
                                                    std::move(processor));
    }
    ~LutManagerThreads() override
    {
        // Every gate is opened before the join, or a caller still held there would keep the
        // destructor waiting for good. This also covers a test that an ASSERT ended early. It
        // works because frame() enters each frame it makes in frames_; a frame started without
        // that would have no one to open its gate.
        for (const auto& raw : frames_)
            processor_->open(raw);
        callers_.clear();  // joins
    }

    dc::offsets factory() const { return shifted(0.0F); }
    // The factory offsets with only the first channel's x moved: shifted(1.0F) adds 1 to
    // points[0].x and leaves the other points alone. The points are copied first, so records_
    // stays as it was.
    dc::offsets shifted(float dx) const
    {
        auto points = *records_.channel_offsets;
        points[0].x += dx;
        return {points, std::nullopt, 1.0, false, std::nullopt, 1000.0};
    }

    raw_ptr frame()
    {
        // Has exactly the sensor's size, 48 rows by 64 columns. Keeping the frame in frames_ until
        // the fixture goes means its address cannot be reused, which the processor relies on to
        // tell frames apart.
        frames_.push_back(dp::test::frozen(cv::Mat::zeros(48, 64, CV_16UC1)));
        return frames_.back();
    }

    void start(const raw_ptr& raw, const dc::offsets& offsets)
    {
        // The frame and offsets are captured by value, because callers pass temporaries that are
        // gone before the thread may have run.
        callers_.emplace_back([this, raw, offsets] {
            try {
                manager_->cubalize(raw, offsets, dispersion_, dc::ProcessingDataType::UInt16, std::nullopt);
            } catch (const std::exception& e) {
                // An exception leaving a thread's function would terminate the whole process, so
                // it is turned into a test failure here.
                ADD_FAILURE() << "a caller failed: " << e.what();
            }
        });
    }

    bool entered(const raw_ptr& raw) const
    {
        for (const auto& call : processor_->calls())
            if (call.raw == raw.get())
                return true;
        return false;
    }

    // Whether `lut` holds the records a fresh builder makes for `offsets`.
    bool table_of(const std::shared_ptr<const hd::IGenericData>& lut, const dc::offsets& offsets) const
    {
        dp::DelvaneLutBuilder builder(records_.lens, records_.homography);
        const auto expected = builder.buildLut(offsets, dispersion_);
        // The sizes are compared first, so memcmp does not read past the shorter table. The
        // records must match byte for byte, with no tolerance.
        return lut->totalBytes() == expected->totalBytes() &&
               std::memcmp(lut->get_const_anonymous(), expected->get_const_anonymous(), lut->totalBytes()) == 0;
    }

    // Members are initialised in this order, and it matters: records_ is made from parameters_,
    // lens_ and homography_ from records_, and dispersion_ from those three.
    synth::DelvaneParameters parameters_;
    synth::DelvaneRecords records_;
    dc::lensCalib lens_;
    dc::homography homography_;
    dc::dispersion dispersion_;
    GatedProcessor* processor_ = nullptr;
    std::unique_ptr<dp::LutManager> manager_;
    std::vector<raw_ptr> frames_;
    std::vector<std::jthread> callers_;  // declared last: joined before the manager goes
};

TEST_F(LutManagerThreads, FourApplyAtOnceTheFifthWaits)
{
    std::vector<raw_ptr> raws;
    for (int i = 0; i < 5; ++i) {
        raws.push_back(frame());
        start(raws.back(), factory());
    }
    ASSERT_TRUE(eventually([&] { return processor_->inside() == 4 && manager_->waitingCallers() == 1; }));
    // The threads race, so any of the five may be the one left waiting. The first recorded call
    // belongs to a frame that is certainly inside, and opening that one is sure to free a slot.
    const auto first = processor_->calls().front();
    for (const auto& raw : raws)
        if (raw.get() == first.raw)
            processor_->open(raw);
    // Five calls recorded with four inside means that one has returned and the fifth has taken its
    // place.
    ASSERT_TRUE(eventually([&] { return processor_->calls().size() == 5 && processor_->inside() == 4; }));
    EXPECT_EQ(manager_->waitingCallers(), 0u);
}

TEST_F(LutManagerThreads, WaitingCallersAreServedInArrivalOrder)
{
    std::vector<raw_ptr> holders;
    for (int i = 0; i < 4; ++i) {
        holders.push_back(frame());
        start(holders.back(), factory());
    }
    // All four slots must be taken before a starts, or a could get in without waiting.
    ASSERT_TRUE(eventually([&] { return processor_->inside() == 4; }));
    const raw_ptr a = frame();
    start(a, factory());
    // b starts only once a is counted as waiting; otherwise the order in which the two arrive
    // would be left to the scheduler.
    ASSERT_TRUE(eventually([&] { return manager_->waitingCallers() == 1; }));
    const raw_ptr b = frame();
    start(b, factory());
    ASSERT_TRUE(eventually([&] { return manager_->waitingCallers() == 2; }));

    processor_->open(holders[0]);
    ASSERT_TRUE(eventually([&] { return processor_->calls().size() == 5; }));
    // Entries 0 to 3 are the holders in whatever order they got in, so entry 4 is the first waiter
    // served and entry 5 the second.
    EXPECT_EQ(processor_->calls()[4].raw, a.get());
    processor_->open(holders[1]);
    ASSERT_TRUE(eventually([&] { return processor_->calls().size() == 6; }));
    EXPECT_EQ(processor_->calls()[5].raw, b.get());
}

TEST_F(LutManagerThreads, SameNewOffsetsAreBuiltOnce)
{
    // The sink is set up after the fixture has made the manager, so messages logged during that
    // construction do not enter the count.
    const halvex::test::scoped_recording_sink sink;
    const raw_ptr a = frame();
    const raw_ptr b = frame();
    start(a, shifted(1.0F));
    start(b, shifted(1.0F));
    // Neither gate is open, so both callers are inside together and any building for them is over
    // before the messages are read.
    ASSERT_TRUE(eventually([&] { return processor_->inside() == 2; }));
    // Each build asks the dispersion model for its table once.
    const auto debug = halvex::test::texts_at(sink, halvex::common::level::debug);
    EXPECT_EQ(std::count(debug.begin(), debug.end(), "requesting dispersion cache"), 1);
    const auto calls = processor_->calls();
    EXPECT_EQ(calls[0].lut, calls[1].lut);
    EXPECT_TRUE(table_of(calls[0].lut, shifted(1.0F)));
}

// While one application holds the table, callers with two other offsets wait to rebuild; whichever order they then
// run in, each applies a table built for its own offsets.
TEST_F(LutManagerThreads, EveryCallerAppliesATableOfItsOwnOffsets)
{
    const raw_ptr holder = frame();
    start(holder, factory());
    ASSERT_TRUE(eventually([&] { return processor_->inside() == 1; }));
    std::vector<std::pair<raw_ptr, float>> racers;
    // The offset 1.0 appears twice, with another between, so callers that could share a table are
    // mixed with callers that need a different one.
    for (const float dx : {1.0F, 2.0F, 1.0F, 3.0F}) {
        racers.emplace_back(frame(), dx);
        start(racers.back().first, shifted(dx));
    }
    processor_->open(holder);
    for (const auto& [raw, dx] : racers)
        processor_->open(raw);
    // The holder and four racers make five calls. An empty processor alone would not do, since it
    // can also be empty between two applications.
    ASSERT_TRUE(eventually([&] { return processor_->calls().size() == 5 && processor_->inside() == 0; }));
    for (const auto& call : processor_->calls()) {
        const bool is_holder = call.raw == holder.get();
        EXPECT_TRUE(table_of(call.lut, call.offsets)) << (is_holder ? "holder" : "racer");
    }
}

TEST_F(LutManagerThreads, FailedApplicationFreesItsSlot)
{
    const raw_ptr failing = frame();
    processor_->fail_for(failing);
    // The failing frame throws before its gate, so the test thread can make these calls itself.
    // Had both failures kept their slots, only two of the four callers below could enter and the
    // others would be left waiting.
    for (int i = 0; i < 2; ++i)
        halvex::test::expect_refusal<halvex::common::exception_invalid_state>(
            [&] { manager_->cubalize(failing, factory(), dispersion_, dc::ProcessingDataType::UInt16, std::nullopt); },
            "test failure");
    for (int i = 0; i < 4; ++i)
        start(frame(), factory());
    EXPECT_TRUE(eventually([&] { return processor_->inside() == 4; }));
    EXPECT_EQ(manager_->waitingCallers(), 0u);
}

TEST_F(LutManagerThreads, FrameSmallerThanTheSensorIsRefused)
{
    // One column short of the sensor's 64. The frame is refused before the processor sees it, so
    // it needs no gate and is not entered in frames_.
    const raw_ptr narrow = dp::test::frozen(cv::Mat::zeros(48, 63, CV_16UC1));
    halvex::test::expect_refusal<halvex::common::exception_invalid_argument>(
        [&] { manager_->cubalize(narrow, factory(), dispersion_, dc::ProcessingDataType::UInt16, std::nullopt); },
        "raw frame smaller than the lut's sensor (LutManager::processLut)");
    EXPECT_TRUE(processor_->calls().empty());
    // Four callers inside at once show that the refusal left no slot occupied.
    for (int i = 0; i < 4; ++i)
        start(frame(), factory());
    EXPECT_TRUE(eventually([&] { return processor_->inside() == 4; }));
}

// ---- with its own processor

TEST(LutManager, AppliesTheTableOfTheOffsets)
{
    halvex::set_global_loglevel(halvex::common::level::debug);
    const auto parameters = synth::rectangular_delvane_parameters();
    const auto records = synth::make_delvane_records(parameters);
    const dc::lensCalib lens(records.lens);
    const dc::homography homography(records.homography);
    const dc::dispersion dispersion(records.dispersion, homography, lens,
                                    std::make_shared<std::vector<unsigned>>(synth::wavelengths(parameters)),
                                    records.channel_offsets);
    const dc::offsets factory(records.channel_offsets, std::nullopt, 1.0, true, std::nullopt, 1000.0);
    // Must exist before the manager, whose constructor logs the choice of processor that is
    // checked below.
    const halvex::test::scoped_recording_sink sink;
    dp::LutManager manager(records.lens, records.homography, dispersion, factory, static_cast<dp::LutProcessorType>(5));
    EXPECT_EQ(halvex::test::texts_at(sink, halvex::common::level::info).back(), "LutManager is using CpuLutProcessor.");

    synth::RawFrameOptions options;
    options.channel_values = {300, 1000, 1700, 2400};
    const auto raw = dp::test::frozen(synth::make_raw_frame(parameters, options));
    const std::vector<double> values{300, 1000, 1700, 2400};
    // A float cube avoids integer rounding, which the tolerance of 1e-3 would not allow for.
    const cv::Mat cube = dp::test::as_mat(
        manager.cubalize(raw, factory, dispersion, dc::ProcessingDataType::Float, std::nullopt).cube);
    // The eight channels of a pixel lie side by side in a row: x = 2, k = 3 is element 2 * 8 + 3 =
    // 19.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x)
            for (int k = 0; k < 8; ++k)
                EXPECT_NEAR(cube.ptr<float>(y)[x * 8 + k],
                            synth::expected_voxel(parameters, values, x, y, static_cast<std::size_t>(k)), 1e-3);
    // Asking for one channel shrinks the cube to that channel, while the info image keeps the
    // cube's 16 columns.
    const auto one = manager.cubalize(raw, factory, dispersion, dc::ProcessingDataType::UInt16, 3UL);
    EXPECT_EQ(one.cube->getChannels(), 1u);
    EXPECT_EQ(one.info->getColumns(), 16u);
}
}  // namespace
