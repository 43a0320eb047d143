#pragma once
// Small inputs built in code for the pan-sharpening tests, and checks of the refusals.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/pansharpening/pan_sharpening_algorithm.hpp>
#include <halvex/pansharpening/pan_sharpening_algorithm_factory.hpp>
#include <halvex/test/expect_refusal.hpp>

namespace halvex::pansharpening::testing {

using Algorithm = PanSharpeningAlgorithmFactory::Algorithm;
using Interpolation = PanSharpeningAlgorithmFactory::InterpolationType;
using Result = IPanSharpeningAlgorithm::return_t;
using ItemPtr = std::shared_ptr<const data::IGenericData>;
using Wavelengths = std::vector<std::uint32_t>;

/// A mutable item of `columns` x `rows` x `channels` whose element (x, y, c) is value(x, y, c).
template <typename T>
std::shared_ptr<data::GenericData<T>> mutable_item(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels,
                                                   const std::function<double(int, int, int)>& value)
{
    auto item = data::GenericData<T>::create(rows, columns, channels, data::MemoryFactory::FactoryArgs{});
    auto* out = static_cast<T*>(item->memory()->get_mutable());
    for (std::uint64_t y = 0; y < rows; ++y) {
        for (std::uint64_t x = 0; x < columns; ++x) {
            for (std::uint64_t c = 0; c < channels; ++c) {
                *out++ = static_cast<T>(value(static_cast<int>(x), static_cast<int>(y), static_cast<int>(c)));
            }
        }
    }
    return item;
}

/// The same, frozen as callers hand it over.
template <typename T>
ItemPtr frozen_item(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels,
                    const std::function<double(int, int, int)>& value)
{
    return mutable_item<T>(columns, rows, channels, value)->freeze();
}

/// A frozen one-channel float pan ratio image.
inline std::shared_ptr<const data::GenericData<const float>>
ratio_image(std::uint64_t columns, std::uint64_t rows, const std::function<double(int, int, int)>& value)
{
    return std::dynamic_pointer_cast<const data::GenericData<const float>>(frozen_item<float>(columns, rows, 1, value));
}

/// A varied but reproducible element value below `limit`.
inline std::function<double(int, int, int)> pattern(int limit)
{
    return [limit](int x, int y, int c) { return static_cast<double>((x * 37 + y * 101 + c * 53 + 7) % limit); };
}

inline std::function<double(int, int, int)> constant(double value)
{
    return [value](int, int, int) { return value; };
}

/// `count` wavelengths from `first` nm in steps of `step` nm.
inline Wavelengths wavelength_list(std::size_t count, std::uint32_t first = 450, std::uint32_t step = 50)
{
    Wavelengths list(count);
    for (std::size_t i = 0; i < count; ++i) {
        list[i] = first + static_cast<std::uint32_t>(i) * step;
    }
    return list;
}

inline std::shared_ptr<IPanSharpeningAlgorithm> make(Algorithm algorithm,
                                                     Interpolation interpolation = Interpolation::Nearest)
{
    return PanSharpeningAlgorithmFactory::generate(algorithm, interpolation);
}

/// The class name of an algorithm, for test names.
inline std::string algorithm_name(Algorithm algorithm)
{
    static const char* const names[] = {"Noop", "HalvexMacroPixel", "HalvexPanRatio", "Alphablend"};
    return names[static_cast<int>(algorithm)];
}

/// A deep copy of the image of an item, as OpenCV sees it.
inline cv::Mat image_of(const data::IGenericData* item)
{
    return item->to_mat_const().clone();
}

/// The greatest absolute difference of two images of the same shape (0 for equal ones).
inline double max_difference(const cv::Mat& a, const cv::Mat& b)
{
    if (a.size() != b.size() || a.type() != b.type()) {
        ADD_FAILURE() << "images differ in shape or type";
        return -1.0;
    }
    return cv::norm(a.reshape(1), b.reshape(1), cv::NORM_INF);
}

/// Channels `picked` of `image`, in that order.
inline cv::Mat pick_channels(const cv::Mat& image, const std::vector<int>& picked)
{
    std::vector<cv::Mat> planes;
    cv::split(image, planes);
    std::vector<cv::Mat> chosen;
    for (int c : picked) {
        chosen.push_back(planes.at(static_cast<std::size_t>(c)));
    }
    cv::Mat merged;
    cv::merge(chosen, merged);
    return merged;
}

using halvex::test::expect_refusal;

}  // namespace halvex::pansharpening::testing
