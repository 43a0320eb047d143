/*
 * Turns the values of three calculations into one colour picture. Evaluation first makes sure
 * there is a picture to write to, then evaluates the calculations, one after another when the GPU
 * is in use and as pool jobs otherwise, and merges their buffers into it. A GPU merge that does
 * not succeed continues with the CPU merge on the values already computed. The picture is reused
 * between passes, so a later evaluation overwrites what an earlier one returned unless the cube
 * changed.
 */
#include "rgb_display.hpp"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/cuda/computation/merge_channels.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data_helper.hpp>
#include <halvex/userplugin/computation_target.hpp>
#include <halvex/userplugin/thread_pool.hpp>

#include "channel_merge.hpp"
#include "gpu_fallback.hpp"

namespace halvex::userplugin {
template <typename V, typename T, typename D>
RGBDisplay<V, T, D>::RGBDisplay(node_ptr<T> red_expression, node_ptr<T> green_expression, node_ptr<T> blue_expression)
    : red_expression_(std::move(red_expression)), green_expression_(std::move(green_expression)),
      blue_expression_(std::move(blue_expression))
{
}

template <typename V, typename T, typename D>
RGBDisplay<V, T, D>::~RGBDisplay() = default;

namespace {
/// The channel ids of the CPU jobs: red, green, blue.
const std::vector<int>& channel_ids()
{
    static const std::vector<int> ids = {0, 1, 2};
    return ids;
}
}  // namespace

template <typename V, typename T, typename D>
std::shared_ptr<ExpressionData<D>> RGBDisplay<V, T, D>::evaluate(const data::Cube* cube, bool cube_changed) const
{
    // The picture takes its size from the cube, so a cube is needed here even if no calculation
    // reads one.
    if (cube_changed || !result_) {
        result_ = std::make_shared<ExpressionData<D>>(
            computation::GenericDataHelper<D>::allocation::allocate_RGB(cube->data().get(), false));
    }
    // The position is both the job id and the colour channel, so this order decides which
    // calculation becomes red, green or blue.
    const expression_interface<V, T>* const operands[] = {red_expression_.get(), green_expression_.get(),
                                                          blue_expression_.get()};
    std::array<std::shared_ptr<data::GenericData<V>>, 3> channels;
    if (userpluginsUseCUDA()) {
        for (std::size_t c = 0; c < channels.size(); ++c) {
            channels[c] = operands[c]->evaluate(cube, cube_changed)->buffer();
        }
        const bool merged = ran_on_gpu(
            [&] {
                cuda::computation::mergeChannels({channels[0], channels[1], channels[2]}, result_->get_gendata(),
                                                 255.0F);
            },
            [this] { return to_string(); });
        // Otherwise control falls through to the CPU merge below, with `channels` already filled.
        if (merged) {
            return result_;
        }
    } else {
        // Jobs may finish in any order, so each value is stored under its id.
        std::map<int, std::shared_ptr<data::GenericData<V>>> values;
        std::mutex values_mutex;
        std::vector<int> ids = channel_ids();
        // A pool thread that waits here runs the queued jobs itself, so a one-thread pool cannot stall.
        common::runOnThreadPool(
            ids,
            [&](int id) {
                std::shared_ptr<data::GenericData<V>> value;
                if (id >= 0 && id < 3) {
                    value = operands[id]->evaluate(cube, cube_changed)->buffer();
                }
                // Taken only after the calculation is done, so the jobs evaluate side by side and
                // wait just for the insertion, which changes the map's structure.
                const std::lock_guard<std::mutex> lock(values_mutex);
                values[id] = std::move(value);
            },
            getUserpluginThreadPool(), true);
        // Read without the lock, since the jobs have finished by now.
        channels = {values[0], values[1], values[2]};
    }
    merge_channels_on_cpu(channels, *result_->buffer());
    return result_;
}

template <typename V, typename T, typename D>
void RGBDisplay<V, T, D>::invalidateBuffers() const
{
    // The display has no stale mark of its own: it merges at every evaluation, so only the
    // calculations have caches to renew.
    red_expression_->invalidateBuffers();
    green_expression_->invalidateBuffers();
    blue_expression_->invalidateBuffers();
}

template <typename V, typename T, typename D>
std::string RGBDisplay<V, T, D>::to_string() const
{
    return "{R => " + red_expression_->to_string() + ",\n     G => " + green_expression_->to_string() +
           ",\n     B => " + blue_expression_->to_string() + "}";
}

template class RGBDisplay<float, unsigned char, unsigned char>;
template class RGBDisplay<float, unsigned short, unsigned char>;
template class RGBDisplay<float, unsigned int, unsigned char>;
template class RGBDisplay<float, float, unsigned char>;
}  // namespace halvex::userplugin
