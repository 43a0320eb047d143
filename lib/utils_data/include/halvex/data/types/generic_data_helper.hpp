#pragma once
// GenericDataHelper: CPU computations over GenericData (allocation, the element-wise mean, the band math of the
// plug-ins).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/seam_registry.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>
#include <halvex/data/types/memory_factory.hpp>

namespace halvex::computation {

/// The GPU mean of equally sized CudaOptimized buffers, one entry per element type; installed in the seam
/// registry by the GPU computation library. Each fills `result` asynchronously on the device.
struct GpuAverager {
    template <typename T>
    using function =
        std::function<void(std::vector<std::shared_ptr<data::GenericData<T>>>, std::shared_ptr<data::GenericData<T>>)>;
    function<unsigned char> u8;
    function<unsigned short> u16;
    function<float> f32;
    function<double> f64;

    template <typename T>
    const function<T>& get() const
    {
        if constexpr (std::is_same_v<T, unsigned char>) {
            return u8;
        } else if constexpr (std::is_same_v<T, unsigned short>) {
            return u16;
        } else if constexpr (std::is_same_v<T, float>) {
            return f32;
        } else {
            static_assert(std::is_same_v<T, double>, "no GPU mean for this element type");
            return f64;
        }
    }
};

template <typename T>
struct GenericDataHelper {
    using data_ptr = std::shared_ptr<data::GenericData<T>>;

    struct allocation {
        /// A new one-channel item of the source's columns and rows, layout RowColumnChannel, in memory of the
        /// source's type; its elements are not initialised.
        static std::shared_ptr<data::GenericData<T>> allocate_slice(const data::IGenericData* source)
        {
            const std::uint64_t dims[3] = {source->getColumns(), source->getRows(), 1};
            data::MemoryFactory::FactoryArgs args;
            args.type = source->getMemoryType();
            return data::GenericData<T>::create(dims, args, false, data::RowColumnChannel);
        }
        /// A new three-channel item (red, green, blue side by side) of the columns and rows of `like`, layout
        /// RowColumnChannel, in memory of the type of `like`; zero-filled when `zero`, else not initialised.
        static std::shared_ptr<data::GenericData<T>> allocate_RGB(const data::IGenericData* like, bool zero)
        {
            const std::uint64_t dims[3] = {like->getColumns(), like->getRows(), 3};
            data::MemoryFactory::FactoryArgs args;
            args.type = like->getMemoryType();
            args.zeroInit = zero;
            return data::GenericData<T>::create(dims, args, false, data::RowColumnChannel);
        }
    };

    struct internals {
        /// Logs at debug, once, the element count of every input when any differs from the first's. Returns
        /// whether all counts are equal.
        static bool verify_datas_length(std::vector<data_ptr> datas)
        {
            if (datas.empty()) {
                return true;
            }
            const std::uint64_t first = datas.front()->length();
            const bool equal = std::all_of(datas.begin(), datas.end(),
                                           [first](const data_ptr& item) { return item->length() == first; });
            if (!equal) {
                std::string message =
                    "halvex::data::GenericData<...>::average(..) expects equal lengths in input vector but lengths "
                    "are";
                for (std::size_t i = 0; i < datas.size(); ++i) {
                    message += "\nlength of input[" + std::to_string(i) + "]=" + std::to_string(datas[i]->length());
                }
                log_debug(message);
            }
            return equal;
        }
    };

    struct math {
        /// Element-wise mean of equally sized buffers: on the GPU when every input is CudaOptimized, the GPU is
        /// in use and the GPU mean is installed (the result may still be in work there), else on the CPU in
        /// double precision, rounded half up for integers and clamped to the element's range. Throws
        /// exception_invalid_argument for no inputs or inputs of unequal element counts (after the debug line).
        static data_ptr average(std::vector<data_ptr> datas)
        {
            if (datas.empty()) {
                throw common::exception_invalid_argument(std::string("No frames to average."), 1);
            }
            const bool all_gpu = std::all_of(datas.begin(), datas.end(), [](const data_ptr& item) {
                return item->getMemoryType() == data::CudaOptimized;
            });
            const bool force_no_fragment = std::any_of(
                datas.begin(), datas.end(), [](const data_ptr& item) { return item->get_forceNoFragment(); });
            data::MemoryFactory::FactoryArgs args;
            args.type = data::CudaOptimized;
            auto result = data::GenericData<T>::create(datas.front()->size(), args, force_no_fragment,
                                                       data::RowColumnChannel);
            const std::uint64_t count = datas.front()->length();
            if (!internals::verify_datas_length(datas)) {
                // The mean of buffers of different sizes has no meaning, and reading the shorter ones past their
                // end is not an option.
                throw common::exception_invalid_argument(
                    std::string("Frames to average differ in their element counts."), 1);
            }
            if (all_gpu && common::cudaUse(false)) {
                if (const auto* gpu = common::SeamRegistry::process().find<GpuAverager>();
                    gpu != nullptr && gpu->get<T>()) {
                    gpu->get<T>()(datas, result);
                    return result;
                }
            }
            std::vector<const T*> inputs;
            inputs.reserve(datas.size());
            for (const auto& item : datas) {
                inputs.push_back(static_cast<const T*>(item->memory()->get_const()));
            }
            T* out = static_cast<T*>(result->memory()->get_mutable());
            const double n = static_cast<double>(datas.size());
            for (std::uint64_t i = 0; i < count; ++i) {
                double sum = 0.0;
                for (const T* input : inputs) {
                    sum += static_cast<double>(input[i]);
                }
                out[i] = convert_mean(sum / n);
            }
            return result;
        }

        // Band math of the plug-ins, defined for float (GenericDataHelper<float>::math::add<float> and so on). The
        // inputs are read through their host pointers, the output written through its writable host pointer, so
        // GPU-placed buffers are brought to the host first. Sums and moments run in extended precision.

        /// Element-wise combination of `count` operands into `out`, folding from the left: out = a op b op c ...
        /// Each operand meets the output by its shape: fewer pixels and channels than the output, its first value
        /// (scalar); fewer pixels only, its channel c for channel c (spectrum); fewer channels only, its pixel p for
        /// every channel of pixel p (one-channel image); else element for element. A count of 0 writes nothing.
        /// Throws exception_invalid_argument "Operands missing." for a null operand array or operand, and "Operand
        /// does not cover the result." for an operand with fewer values than its shape class reads.
        template <typename U>
        static void add(data::GenericData<U>& out, const data::GenericData<U>* const* operands, std::uint8_t count);
        template <typename U>
        static void subtract(data::GenericData<U>& out, const data::GenericData<U>* const* operands,
                             std::uint8_t count);
        template <typename U>
        static void multiply(data::GenericData<U>& out, const data::GenericData<U>* const* operands,
                             std::uint8_t count);
        /// A zero divisor gives infinity or NaN.
        template <typename U>
        static void divide(data::GenericData<U>& out, const data::GenericData<U>* const* operands, std::uint8_t count);
        /// Single-precision power: base out, exponent the next operand.
        template <typename U>
        static void power(data::GenericData<U>& out, const data::GenericData<U>* const* operands, std::uint8_t count);
        /// ln(out) / ln(next operand) in double: the logarithm to the base of the next operand.
        template <typename U>
        static void logarithm(data::GenericData<U>& out, const data::GenericData<U>* const* operands,
                              std::uint8_t count);

        // Per-pixel statistics over the listed bands (channel indices of `in`, ascending) into the one-channel
        // `out` of `in`'s columns and rows. Throw exception_invalid_argument for a band at or past `in`'s
        // channels (or past `wavelengths`) and for an output with more pixels than `in`.

        /// The mean, clamped to the float range; no bands: NaN.
        template <typename U>
        static void average(data::GenericData<U>& out, const data::GenericData<U>& in,
                            const std::vector<std::uint32_t>& bands);
        /// The sum, clamped to the float range; no bands: 0.
        template <typename U>
        static void sum(data::GenericData<U>& out, const data::GenericData<U>& in,
                        const std::vector<std::uint32_t>& bands);
        /// The smallest value, NaN passed over; no bands (or all NaN): 3.4028235e38.
        template <typename U>
        static void minval(data::GenericData<U>& out, const data::GenericData<U>& in,
                           const std::vector<std::uint32_t>& bands);
        /// The largest value, NaN passed over; no bands (or all NaN): -3.4028235e38.
        template <typename U>
        static void maxval(data::GenericData<U>& out, const data::GenericData<U>& in,
                           const std::vector<std::uint32_t>& bands);
        /// The sample standard deviation (divisor count - 1), clamped; one band or none: 0.
        template <typename U>
        static void stdval(data::GenericData<U>& out, const data::GenericData<U>& in,
                           const std::vector<std::uint32_t>& bands);
        /// The sample variance (divisor count - 1), clamped; one band or none: 0.
        template <typename U>
        static void varval(data::GenericData<U>& out, const data::GenericData<U>& in,
                           const std::vector<std::uint32_t>& bands);
        /// The middle value, or the mean of the two middle values; no bands: NaN.
        template <typename U>
        static void median(data::GenericData<U>& out, const data::GenericData<U>& in,
                           const std::vector<std::uint32_t>& bands);
        /// The area under the line from the first to the last listed band (signed wavelength span); one band: 0,
        /// none: NaN.
        template <typename U>
        static void envelope(data::GenericData<U>& out, const data::GenericData<U>& in,
                             const std::vector<std::uint32_t>& wavelengths, const std::vector<std::uint32_t>& bands);
        /// The trapezoid sum over consecutive listed bands (signed wavelength steps); fewer than two bands: 0.
        template <typename U>
        static void integral(data::GenericData<U>& out, const data::GenericData<U>& in,
                             const std::vector<std::uint32_t>& wavelengths, const std::vector<std::uint32_t>& bands);
        /// The full width at half maximum in wavelength units, after shifting falling edge runs outwards; 0 for
        /// fewer than three bands, a peak at either end, a peak of 0 or a half maximum not crossed on both sides.
        template <typename U>
        static void fwhm(data::GenericData<U>& out, const data::GenericData<U>& in,
                         const std::vector<std::uint32_t>& wavelengths, const std::vector<std::uint32_t>& bands);

        // Whole-buffer reductions into the first element of `out`. Throw exception_invalid_argument for an
        // output without elements. An input without elements gives 0 (sum) or NaN (mean, median).

        /// The sum, not clamped.
        template <typename U>
        static void accumulate_sum(data::GenericData<U>& out, const data::GenericData<U>& in);
        /// The mean, not clamped.
        template <typename U>
        static void accumulate_avg(data::GenericData<U>& out, const data::GenericData<U>& in);
        /// The middle value, or the mean of the two middle values.
        template <typename U>
        static void accumulate_median(data::GenericData<U>& out, const data::GenericData<U>& in);
    };

private:
    static T convert_mean(double mean)
    {
        if constexpr (std::is_integral_v<T>) {
            constexpr double top = static_cast<double>(std::numeric_limits<T>::max());
            if (mean < 0.0) {
                return T{0};
            }
            if (mean > top) {
                return std::numeric_limits<T>::max();
            }
            return static_cast<T>(mean + 0.5);
        } else if constexpr (std::is_same_v<T, float>) {
            constexpr double top = static_cast<double>(std::numeric_limits<float>::max());
            if (mean < -top) {
                return -std::numeric_limits<float>::max();
            }
            if (mean > top) {
                return std::numeric_limits<float>::max();
            }
            return static_cast<float>(mean);  // NaN stays NaN
        } else {
            return static_cast<T>(mean);
        }
    }
};

}  // namespace halvex::computation
