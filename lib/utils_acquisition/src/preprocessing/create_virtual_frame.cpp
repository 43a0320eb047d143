/*
 * Creates an empty single-channel image of a fixed size and puts it into the data map under a
 * chosen id. The memory is allocated before the lock is taken, so parallel operations wait for
 * each other only during the map insertion.
 */
#include <halvex/computation/preprocessing/create_virtual_frame.hpp>

#include <mutex>

#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/memory_factory.hpp>

namespace halvex::computation::preprocessing {
template <typename T>
void CreateVirtualFrame<T>::apply(data_map& data) const
{
    data::MemoryFactory::FactoryArgs args;
    args.type = data::CudaOptimized;
    args.zeroInit = initialize;
    // The size is in bytes: 640 x 480 unsigned short pixels need 640 * 480 * 2 = 614400.
    auto memory = data::MemoryFactory::create(width * height * sizeof(T), args);
    auto frame = data::GenericData<T>::create(height, width, 1, std::move(memory), false, data::RowColumnChannel);
    const std::lock_guard lock(s_preprocessorDatamapLock);
    // An id already in the map keeps its old entry, and the new frame is discarded without a
    // message.
    data.try_emplace(id, std::vector<std::shared_ptr<const data::IData>>{std::move(frame)});
}

template <typename T>
std::string CreateVirtualFrame<T>::getName() const
{
    return "virtual_frame";
}

template <typename T>
std::string CreateVirtualFrame<T>::toString() const
{
    return "virtual_frame(id: '" + id + "'; Size: (" + std::to_string(width) + ", " + std::to_string(height) +
           "), bits: " + std::to_string(8 * sizeof(T)) + "; initialize to zero: " + (initialize ? "true" : "false") +
           ")";
}

// The template bodies live in this source file, so a further pixel type needs its own
// instantiation here to link.
template class CreateVirtualFrame<unsigned char>;
template class CreateVirtualFrame<unsigned short>;
template class CreateVirtualFrame<float>;
}  // namespace halvex::computation::preprocessing
