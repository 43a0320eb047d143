#pragma once
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <halvex/common/export.hpp>
#include <halvex/computation/data_map.hpp>

namespace halvex::computation {
using data_list = std::vector<std::shared_ptr<const data::IData>>;

/// Reduces every list of two or more items of `input` to one item by the type of its first item (image buffers
/// to their mean, GPS records merged, camera records to the first with the frame count, point spectra to their
/// mean); other lists are shared unchanged. Returns the length of the longest image-buffer list of two or more
/// items (0 when there is none) and the new map. GPU work for the result may still be running. An exception
/// leaves `input` untouched.
HALVEX_EXPORT std::pair<std::uint64_t, data_map> average_by_type(const data_map& input, bool advanced_gps);

/// Reduces a list of two or more items whose first item is of type T (or GenericData<T> for an element type):
/// - unsigned char, unsigned short, float, double: the mean of the buffers when all are non-null GenericData<T>
///   of the first's dimensions;
/// - data::CamDataInfo: a copy of the first record whose averaged_frames is the count (at most 255);
/// - data::PointSpectrumData: the value-wise mean when all are non-null spectra of the first's value count.
/// Otherwise the list is left unchanged.
template <typename T>
HALVEX_EXPORT void average_suitable_data(data_list& items);
/// data::GPSData: the merged record (advanced or basic averaging) when all items are non-null GPSData.
template <typename T>
HALVEX_EXPORT void average_suitable_data(data_list& items, bool advanced_gps);

template <>
HALVEX_EXPORT void average_suitable_data<unsigned char>(data_list& items);
template <>
HALVEX_EXPORT void average_suitable_data<unsigned short>(data_list& items);
template <>
HALVEX_EXPORT void average_suitable_data<float>(data_list& items);
template <>
HALVEX_EXPORT void average_suitable_data<double>(data_list& items);
template <>
HALVEX_EXPORT void average_suitable_data<data::CamDataInfo>(data_list& items);
template <>
HALVEX_EXPORT void average_suitable_data<data::PointSpectrumData>(data_list& items);
template <>
HALVEX_EXPORT void average_suitable_data<data::GPSData>(data_list& items, bool advanced_gps);
}  // namespace halvex::computation
