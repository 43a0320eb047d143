/*
 * Reduces each list of same-named items to one item, so that several frames of a trigger become a
 * single averaged set. average_by_type picks the routine from the type of a list's first item, and
 * the routine replaces the list's content with the merged result. Lists that cannot be merged,
 * because of mixed types, null items or differing sizes, are left as they were, so callers must
 * still expect lists with several items.
 */
#include <halvex/computation/average.hpp>

#include <algorithm>
#include <cstring>

#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_helper.hpp>
#include <halvex/data/types/gps_data.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>

namespace halvex::computation {
namespace {
/// The items as shared pointers to `Item`, or nothing when one is null or of another type.
template <typename Item>
std::vector<std::shared_ptr<const Item>> all_of_type(const data_list& items)
{
    std::vector<std::shared_ptr<const Item>> typed;
    typed.reserve(items.size());
    for (const auto& item : items) {
        auto cast = std::dynamic_pointer_cast<const Item>(item);
        if (!cast) {
            return {};
        }
        typed.push_back(std::move(cast));
    }
    return typed;
}

template <typename Item>
bool first_is(const data_list& items)
{
    // The list must not be empty; a null first item simply gives false.
    return dynamic_cast<const Item*>(items.front().get()) != nullptr;
}

template <typename T>
void average_buffers(data_list& items)
{
    const auto typed = all_of_type<data::GenericData<T>>(items);
    // Also empty when a single item is null or of another type: the whole list then stays as it is
    // rather than being averaged in part.
    if (typed.empty()) {
        return;
    }
    const std::uint64_t* first = typed.front()->size();
    std::vector<std::shared_ptr<data::GenericData<T>>> inputs;
    inputs.reserve(typed.size());
    for (const auto& item : typed) {
        // Compares all three extents with those of the first frame; a single deviating frame
        // leaves the list unmerged.
        if (std::memcmp(item->size(), first, 3 * sizeof(std::uint64_t)) != 0) {
            return;
        }
        // The mean only reads its inputs; the helper's signature takes the mutable form.
        inputs.push_back(std::const_pointer_cast<data::GenericData<T>>(item));
    }
    auto mean = GenericDataHelper<T>::math::average(std::move(inputs));
    items.assign(1, std::move(mean));
}
}  // namespace

template <>
void average_suitable_data<unsigned char>(data_list& items)
{
    average_buffers<unsigned char>(items);
}

template <>
void average_suitable_data<unsigned short>(data_list& items)
{
    average_buffers<unsigned short>(items);
}

template <>
void average_suitable_data<float>(data_list& items)
{
    average_buffers<float>(items);
}

template <>
void average_suitable_data<double>(data_list& items)
{
    average_buffers<double>(items);
}

template <>
void average_suitable_data<data::GPSData>(data_list& items, bool advanced_gps)
{
    // Mixed lists are left alone as with the image buffers; how positions are combined is up to
    // GPSData::average.
    auto typed = all_of_type<data::GPSData>(items);
    if (typed.empty()) {
        return;
    }
    auto merged = data::GPSData::average(std::move(typed), advanced_gps);
    items.assign(1, std::move(merged));
}

template <>
void average_suitable_data<data::CamDataInfo>(data_list& items)
{
    // Camera information is not averaged: the first item's values stand for all. The cast is not
    // checked, so the list must start with a CamDataInfo, which average_by_type has tested.
    const auto* first = dynamic_cast<const data::CamDataInfo*>(items.front().get());
    auto copy = std::make_shared<data::CamDataInfo>(*first);
    // The field has 8 bits, so the count stops at 255: 300 frames are recorded as 255 instead of
    // wrapping to 44.
    copy->averaged_frames = static_cast<std::uint8_t>(std::min<std::size_t>(items.size(), 255));
    items.assign(1, std::move(copy));
}

template <>
void average_suitable_data<data::PointSpectrumData>(data_list& items)
{
    const auto typed = all_of_type<data::PointSpectrumData>(items);
    if (typed.empty()) {
        return;
    }
    // Values are averaged index by index, which needs equally long spectra. The wavelengths
    // themselves are not compared.
    const std::size_t count = typed.front()->get_values().size();
    if (std::any_of(typed.begin(), typed.end(),
                    [count](const auto& item) { return item->get_values().size() != count; })) {
        return;
    }
    std::vector<float> values(count);
    const double n = static_cast<double>(typed.size());
    for (std::size_t k = 0; k < count; ++k) {
        // Summed in double so that many float values add up without losing small contributions; 1,
        // 2 and 6 give 3.
        double sum = 0.0;
        for (const auto& item : typed) {
            sum += static_cast<double>(item->get_values()[k]);
        }
        values[k] = static_cast<float>(sum / n);
    }
    // Wavelengths, time and load level come from the first spectrum, which `typed` keeps alive
    // while the list is replaced.
    const auto& first = *typed.front();
    items.assign(1, std::make_shared<data::PointSpectrumData>(first.get_wavelengths(), std::move(values),
                                                              first.get_time(), first.get_load_level()));
}

// Returns the largest image count together with the merged map. Copying the map copies lists of
// shared pointers, so the input keeps its items while the routines replace those in the result.
std::pair<std::uint64_t, data_map> average_by_type(const data_map& input, bool advanced_gps)
{
    data_map result = input;
    std::uint64_t frames = 0;
    for (auto& [name, items] : result) {
        // A single item needs no merging and does not count as averaged, so a map with one frame
        // per name returns 0 frames.
        if (items.size() < 2 || !items.front()) {
            continue;
        }
        if (first_is<data::IGenericData>(items)) {
            // The largest list decides: image lists of 4 and 3 frames give 4. It is counted before
            // merging, so it includes lists whose sizes turn out not to match.
            frames = std::max<std::uint64_t>(frames, items.size());
        }
        // A type without a branch here keeps its whole list.
        if (first_is<data::GenericData<unsigned char>>(items)) {
            average_suitable_data<unsigned char>(items);
        } else if (first_is<data::GenericData<unsigned short>>(items)) {
            average_suitable_data<unsigned short>(items);
        } else if (first_is<data::GenericData<float>>(items)) {
            average_suitable_data<float>(items);
        } else if (first_is<data::GenericData<double>>(items)) {
            average_suitable_data<double>(items);
        } else if (first_is<data::GPSData>(items)) {
            average_suitable_data<data::GPSData>(items, advanced_gps);
        } else if (first_is<data::CamDataInfo>(items)) {
            average_suitable_data<data::CamDataInfo>(items);
        } else if (first_is<data::PointSpectrumData>(items)) {
            average_suitable_data<data::PointSpectrumData>(items);
        }
    }
    return {frames, std::move(result)};
}
}  // namespace halvex::computation
