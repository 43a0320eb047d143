#include <halvex/delvane_processing/lut_manager.hpp>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <shared_mutex>

#include <opencv2/core/types.hpp>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/cuda/delvane/gpu_lut_processor.hpp>
#include <halvex/data/types/generic_data_interface.hpp>
#include <halvex/delvane_processing/cpu_lut_processor.hpp>
#include <halvex/delvane_processing/lut_builder.hpp>

namespace halvex::delvane_processing {
namespace dc = delvane_common;
namespace hd = ::halvex::data;

struct LutManager::Impl {
    /// The host form of a table, made at its first application on the host processor.
    struct LazyHostForm {
        std::once_flag made;
        std::shared_ptr<const CpuLutProcessor::HostForm> form;
    };
    /// A table with the sensor size it was built for.
    struct Table {
        std::shared_ptr<const hd::IGenericData> lut;
        cv::Size sensor;
        std::shared_ptr<LazyHostForm> host;
    };

    template <typename... Records>
    explicit Impl(const Records&... records) : builder(records...)
    {
    }

    Table table;
    DelvaneLutBuilder builder;
    std::unique_ptr<dc::ILutProcessor> processor;
    const CpuLutProcessor* host_processor = nullptr;  ///< the processor, when it is the host one
    bool table_set = false;
    std::mutex build_mutex;         // held by the one caller rebuilding; taken before table_mutex, never after
    std::shared_mutex table_mutex;  // guards table, table_set and the builder (its recorded offsets)
    std::mutex slot_mutex;          // guards waiting and free_slots
    std::deque<std::shared_ptr<std::condition_variable>> waiting;  // callers waiting for a slot, in arrival order
    std::int32_t free_slots = 4;

    void initLutProcessor(LutProcessorType type);
    std::optional<Table> rebuild(const dc::offsets& offsets, const dc::dispersion& dispersion);
    cubalize_return_t apply(const Table& current, std::shared_ptr<const hd::IGenericData> raw,
                            std::shared_ptr<const hd::IGenericData> raw_info,
                            std::shared_ptr<const hd::IGenericData> factors, const dc::offsets& offsets,
                            dc::ProcessingDataType type, std::optional<unsigned long> channel);
    void acquire_slot();
    void release_slot();
};

void LutManager::Impl::initLutProcessor(LutProcessorType type)
{
    const auto value = static_cast<std::uint8_t>(type);
    if ((value == 0 || value == 16 || value == 17) && common::cudaUse(false)) {
        processor = std::make_unique<cuda::delvane::GpuLutProcessor>();
        host_processor = nullptr;
        common::cudaPrepare();
        log_info(translate("LutManager is using GpuLutProcessor."), "vurex_libs");
        return;
    }
    processor = std::make_unique<CpuLutProcessor>();
    host_processor = dynamic_cast<const CpuLutProcessor*>(processor.get());
    log_info(translate("LutManager is using CpuLutProcessor."), "vurex_libs");
}

std::optional<LutManager::Impl::Table> LutManager::Impl::rebuild(const dc::offsets& offsets,
                                                                 const dc::dispersion& dispersion)
{
    // One rebuild at a time. A caller whose offsets another caller has just built finds that out on the read side,
    // so it goes on applying at once instead of waiting, as a writer, for the applications running.
    std::scoped_lock one_build(build_mutex);
    {
        std::shared_lock read(table_mutex);
        if (table_set && !builder.rebuildNeeded(offsets, dispersion))
            return std::nullopt;  // another caller built it meanwhile
    }
    std::unique_lock write(table_mutex);
    auto built = builder.buildLut(offsets, dispersion);
    // The old table lives on with callers applying it. Nobody holds the built table but its frozen view, so the
    // table stays as it is and its host form stays true.
    table = {built->freeze(), builder.get_sensor_size(), std::make_shared<LazyHostForm>()};
    table_set = true;
    return table;
}

void LutManager::Impl::acquire_slot()
{
    std::unique_lock lock(slot_mutex);
    if (free_slots == 0) {
        // Only a caller that finds no slot queues; each sleeps on its own condition, so a freed slot wakes the first.
        auto turn = std::make_shared<std::condition_variable>();
        waiting.push_back(turn);
        turn->wait(lock, [&] { return waiting.front() == turn && free_slots > 0; });
        waiting.pop_front();
    }
    --free_slots;
    if (!waiting.empty() && free_slots > 0)
        waiting.front()->notify_one();
}

void LutManager::Impl::release_slot()
{
    std::scoped_lock lock(slot_mutex);
    ++free_slots;
    if (!waiting.empty())
        waiting.front()->notify_one();
}

cubalize_return_t LutManager::Impl::apply(const Table& current, std::shared_ptr<const hd::IGenericData> raw,
                                          std::shared_ptr<const hd::IGenericData> raw_info,
                                          std::shared_ptr<const hd::IGenericData> factors, const dc::offsets& offsets,
                                          dc::ProcessingDataType type, std::optional<unsigned long> channel)
{
    // The table's samples reach to the sensor it was built for; a smaller frame would be read outside its pixels.
    if (raw && (raw->getColumns() < static_cast<std::uint64_t>(current.sensor.width) ||
                raw->getRows() < static_cast<std::uint64_t>(current.sensor.height)))
        throw common::exception_invalid_argument(
            translate("raw frame smaller than the lut's sensor (LutManager::processLut)"), 1);
    acquire_slot();
    struct slot_release {
        Impl& impl;
        ~slot_release() { impl.release_slot(); }
    } const release{*this};
    if (host_processor != nullptr && !channel) {
        std::call_once(current.host->made, [&] { current.host->form = CpuLutProcessor::prepare(current.lut); });
        return host_processor->processPrepared(std::move(raw), std::move(raw_info), std::move(factors), current.lut,
                                               current.host->form, offsets, type, channel);
    }
    return processor->processPrepared(std::move(raw), std::move(raw_info), std::move(factors), current.lut, offsets,
                                      type, channel);
}

LutManager::LutManager(const dc::lensCalib::data& lens, const dc::homography::data& homography,
                       const dc::dispersion& dispersion, const dc::offsets& offsets, LutProcessorType type)
    : impl_(std::make_unique<Impl>(lens, homography))
{
    buildLut(offsets, dispersion);
    impl_->initLutProcessor(type);
}

LutManager::LutManager(const dc::latticeCalib::data& lattice, const dc::dispersion& dispersion,
                       const dc::offsets& offsets, LutProcessorType type)
    : impl_(std::make_unique<Impl>(lattice))
{
    buildLut(offsets, dispersion);
    impl_->initLutProcessor(type);
}

LutManager::LutManager(const dc::lensCalib::data& lens, const dc::homography::data& homography,
                       const dc::dispersion& dispersion, const dc::offsets& offsets,
                       std::unique_ptr<dc::ILutProcessor> processor)
    : impl_(std::make_unique<Impl>(lens, homography))
{
    if (!processor)
        throw common::exception_invalid_argument(std::string("A LUT manager needs a processor."), 1);
    buildLut(offsets, dispersion);
    impl_->processor = std::move(processor);
    impl_->host_processor = dynamic_cast<const CpuLutProcessor*>(impl_->processor.get());
}

LutManager::~LutManager() = default;

void LutManager::buildLut(const dc::offsets& offsets, const dc::dispersion& dispersion)
{
    {
        std::shared_lock read(impl_->table_mutex);
        if (impl_->table_set && !impl_->builder.rebuildNeeded(offsets, dispersion))
            return;
    }
    (void)impl_->rebuild(offsets, dispersion);
}

cubalize_return_t LutManager::cubalizePrepared(std::shared_ptr<const hd::IGenericData> raw,
                                               std::shared_ptr<const hd::IGenericData> raw_info,
                                               std::shared_ptr<const hd::IGenericData> factors,
                                               const dc::offsets& offsets, const dc::dispersion& dispersion,
                                               dc::ProcessingDataType type, std::optional<unsigned long> channel)
{
    // A table built by this caller: applied even when another caller's offsets have replaced it since.
    std::optional<Impl::Table> own;
    for (;;) {
        {
            // The table is checked and applied under one hold of the read side, so no rebuild can slip in between
            // and hand this caller a table of other offsets.
            std::shared_lock read(impl_->table_mutex);
            if (!impl_->table_set)
                throw common::exception_invalid_state(translate("no lut set (LutManager::processLut)"), 1);
            std::optional<Impl::Table> fitting;
            if (!impl_->builder.rebuildNeeded(offsets, dispersion))
                fitting = impl_->table;
            else if (own)
                fitting = own;
            if (fitting)
                return impl_->apply(*fitting, std::move(raw), std::move(raw_info), std::move(factors), offsets, type,
                                    channel);
        }
        own = impl_->rebuild(offsets, dispersion);
    }
}

cubalize_return_t LutManager::cubalize(std::shared_ptr<const hd::IGenericData> raw, const dc::offsets& offsets,
                                       const dc::dispersion& dispersion, dc::ProcessingDataType type,
                                       std::optional<unsigned long> channel)
{
    return cubalizePrepared(std::move(raw), nullptr, nullptr, offsets, dispersion, type, channel);
}

std::size_t LutManager::waitingCallers() const
{
    std::scoped_lock lock(impl_->slot_mutex);
    return impl_->waiting.size();
}
}  // namespace halvex::delvane_processing
