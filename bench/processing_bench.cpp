// Processing: ProcessingContext::apply of a 64 x 64 measurement with a module that computes nothing, against calling
// that module directly, from 1, 2 and 8 threads (the cost of the job on the global pool, the verification and the
// bookkeeping); and the pan ratio of a 2048 x 1088 u16 image against cv::divide with scale 10000.
#include <chrono>
#include <cstdint>
#include <memory>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>

#include <halvex/common/seam_registry.hpp>
#include <halvex/cuda/data/cuda_memory_provider.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/product.hpp>
#include <halvex/processing/processing_context.hpp>

#include "add_pan_ratio.hpp"

namespace {

using namespace halvex::data;

// A point 8760 hours, or 365 days, after the clock's epoch. It has static storage because
// getCalibrationDate returns a reference to it, which must stay valid after the call.
const std::chrono::system_clock::time_point calibration_date{std::chrono::hours(24 * 365)};

// A module whose cubalizer does nothing.
class EmptyProduct : public halvex::mods::IProduct {
public:
    // Builds a new object at every call, so a caller pays for an allocation. The name and number
    // are the ones raw_measurement and the configuration in bench_calibration carry.
    std::shared_ptr<const ProductData> get_ProductData() const override
    {
        return std::make_shared<const ProductData>("Bench", "1");
    }
    void calcPreview(std::shared_ptr<Measurement>&, const Measurement*) const override {}
    // The one call that apply_baseline times. It leaves the measurement as it came, so what
    // remains of the baseline is a virtual call and the building of its input.
    void cubalize_raw(std::shared_ptr<Measurement>&, const Measurement*) const override {}
    void cubalize_ds(std::shared_ptr<Measurement>&, const Measurement*, const Measurement*) const override {}
    void cubalize_ref(std::shared_ptr<Measurement>&, const Measurement*, const Measurement*, const Measurement*,
                      const Measurement*) const override
    {
    }
    void cubalize_sprad(std::shared_ptr<Measurement>&, const Measurement*, const Measurement*, const Measurement*,
                        const Measurement*) const override
    {
    }
    const std::chrono::system_clock::time_point& getCalibrationDate() const override { return calibration_date; }
    const std::chrono::system_clock::time_point* getRadiometricCalib() const override { return nullptr; }
    // Reports success without touching the measurement, whereas calcDistanceCalib below reports
    // false.
    bool processCalibration(std::shared_ptr<Measurement>&, CalibrationType::CalibrationType,
                            const Measurement*) const override
    {
        return true;
    }
    bool calcDistanceCalib(double, std::shared_ptr<Measurement>&) const override { return false; }
    AutoExposureMetrics calcExposureMetrics(std::shared_ptr<Measurement>&) const override { return {0.0, 0.0}; }
};

// Built by the first caller. Initialization of a function-local static is thread-safe, so the
// threads of a run wait for it and then share one calibration.
std::shared_ptr<halvex::factory::Calibration> bench_calibration()
{
    static const auto calibration = [] {
        // Static, unlike the registry built on it, so it outlives this lambda.
        static halvex::common::SeamRegistry seams;
        halvex::factory::ModuleRegistry registry(seams);
        // The configuration node is ignored. The shared_ptr releases the product through
        // ForeignDelete::static_release instead of a plain delete.
        registry.add_product("EMPTY", [](const pugi::xml_node&) {
            return std::shared_ptr<halvex::mods::IProduct>(new EmptyProduct, &ForeignDelete::static_release);
        });
        // The plugin attribute repeats the name registered just above, so change both together.
        return std::make_shared<halvex::factory::Calibration>(
            "<configuration><product plugin=\"EMPTY\" displayName=\"Bench\"><property id=\"serialNumber\" "
            "value=\"1\"/></product><operation><mode name=\"Software\"><capability>PROCESSING_CUBE_RAW</capability>"
            "</mode><mode name=\"Internal\"/></operation></configuration>",
            "", "bench-id", "/nonexistent/bench", false, std::nullopt, std::nullopt);
    }();
    return calibration;
}

// Returns a new measurement at every call, so no iteration or thread sees an item that another one
// added. The pixels are 64 x 64 x 2 = 8192 bytes, all of value 100.
std::shared_ptr<Measurement> raw_measurement()
{
    auto m = std::make_shared<Measurement>(
        "", "bench", 10.0, AssemblyData::currentAssemblyData(), std::make_shared<ProductData>("Bench", "1"),
        Measurement::time_point(std::chrono::seconds(1700000000)),
        std::chrono::time_point_cast<std::chrono::nanoseconds>(calibration_date), "bench-id", nullptr, std::nullopt,
        std::nullopt, std::nullopt, "", "", "", 0, 1, 1, 0, Measurement::capabilities_t{}, false,
        OperatingMode::Internal, std::nullopt);
    const cv::Mat raw(64, 64, CV_16UC1, cv::Scalar(100));
    m->addDataElement("raw", {GenericData<std::uint16_t>::create(raw, MemoryFactory::FactoryArgs{})});
    return m;
}

// The context is static and so shared by all threads of a run. Building the input is inside the
// timed loop here and in the baseline, which pulls the ratio towards 1: with 8 us to build and 2
// us for apply, it would read about 10 / 8 = 1.25. The difference of the two times is the cost of
// apply.
void apply_halvex(benchmark::State& state)
{
    static halvex::processing::ProcessingContext context(bench_calibration());
    context.set_preview(false);
    for (auto _ : state) {
        auto m = raw_measurement();
        benchmark::DoNotOptimize(context.apply(m));
    }
}

void apply_baseline(benchmark::State& state)
{
    // Fetched before the loop, so the lookup is not timed.
    const auto product = bench_calibration()->get_product();
    for (auto _ : state) {
        auto m = raw_measurement();
        product->cubalize_raw(m, nullptr);
        benchmark::DoNotOptimize(m);
    }
}

// The member initializers run before the constructor body, so both small measurements exist before
// the memory provider is registered. cv::Mat takes rows first: 1088 rows of 2048 columns.
struct pan_pair {
    std::shared_ptr<Measurement> measurement = raw_measurement();
    std::shared_ptr<Measurement> white = raw_measurement();
    cv::Mat measurement_pan = cv::Mat(1088, 2048, CV_16UC1);
    cv::Mat white_pan = cv::Mat(1088, 2048, CV_16UC1);
    pan_pair()
    {
        // As the library's init does: the ratio's GPU-optimised memory needs the CUDA memories.
        halvex::cuda::data::register_cuda_memory_provider();
        // The upper bound of randu is exclusive, so these values are 0 to 4095. The white image
        // below starts at 1, which keeps zero out of the divisor.
        cv::randu(measurement_pan, 0, 4096);
        cv::randu(white_pan, 1, 4096);
        measurement->addDataElement(
            literals::pan_name16, {GenericData<std::uint16_t>::create(measurement_pan, MemoryFactory::FactoryArgs{})});
        white->addDataElement(literals::pan_name16,
                              {GenericData<std::uint16_t>::create(white_pan, MemoryFactory::FactoryArgs{})});
    }
};

// Every iteration works on the same measurement, so what one call leaves in it is there for the
// next. The static pair also keeps white alive behind the raw pointer passed on.
void pan_ratio_halvex(benchmark::State& state)
{
    static pan_pair pans;
    for (auto _ : state) {
        halvex::processing::add_pan_ratio(pans.measurement, pans.white.get());
    }
}

void pan_ratio_baseline(benchmark::State& state)
{
    // A separate pair from the one in pan_ratio_halvex: same sizes and value ranges, but drawn
    // later from the random generator.
    static pan_pair pans;
    cv::Mat ratio;
    for (auto _ : state) {
        // A pixel of 1000 over a white of 2000 gives 1000 x 10000 / 2000 = 5000, stored as float.
        // The output matrix lives outside the loop, so its buffer is allocated once and then
        // reused.
        cv::divide(pans.measurement_pan, pans.white_pan, ratio, 10000.0, CV_32F);
        benchmark::DoNotOptimize(ratio.data);
    }
}

}  // namespace

// The name must differ from its partner's in the part halvex or baseline alone, and the thread
// counts must agree, because the report pairs runs by the rest of the name.
BENCHMARK(apply_halvex)->Name("apply_64x64/halvex")->Threads(1)->Threads(2)->Threads(8)->UseRealTime();
BENCHMARK(apply_baseline)->Name("apply_64x64/baseline")->Threads(1)->Threads(2)->Threads(8)->UseRealTime();
BENCHMARK(pan_ratio_halvex)->Name("pan_ratio_2048x1088u16/halvex")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(pan_ratio_baseline)->Name("pan_ratio_2048x1088u16/baseline")->Unit(benchmark::kMicrosecond)->UseRealTime();
