#pragma once
// Copying the pixels of one SDK buffer into an image of the library, unpacking packed formats on the way.
#include <memory>
#include <string>

#include <halvex/data/fwd.hpp>

#include "bgapi2.hpp"

namespace halvex::mods::baumer {

namespace types {
/// Gives a buffer back to its data stream.
void buffer_deleter(BGAPI2::Buffer* buffer);
}  // namespace types

/// A buffer the frame path holds; destroying the pointer gives it back to the stream.
using buffer_ptr = std::unique_ptr<BGAPI2::Buffer, void (*)(BGAPI2::Buffer*)>;

/// The buffer's width x height pixels as a GenericData<T> (1 channel, row-major), copied unchanged, in pinned
/// memory when CUDA is in use. Empty, after an error line, when the buffer holds fewer bytes or the copy fails.
/// The buffer is read, not taken.
template <class T>
std::shared_ptr<data::IData> copy_sensor_data(buffer_ptr&& buffer, bool force_no_fragment);

/// The buffer's packed pixels unpacked into a GenericData<unsigned short>, split over
/// "thread_count_raw_image_unpacking" jobs of the Baumer pool; the layout follows the pixel format and
/// `sensor_type`. Empty, after an error line, for a short buffer, a format that is not packed or a failed copy.
std::shared_ptr<data::IData> copy_sensor_data_packed(buffer_ptr&& buffer, bool force_no_fragment,
                                                     std::string sensor_type);

}  // namespace halvex::mods::baumer
