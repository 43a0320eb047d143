#pragma once
// IGenericData: the interface of every typed buffer item; implemented only by GenericData<T>.

#include <cstdint>
#include <memory>
#include <string>

#include <flatbuffers/flatbuffers.h>
#include <opencv2/core/mat.hpp>

#include <halvex/common/cuda_fwd.hpp>
#include <halvex/common/export.hpp>
#include <halvex/data/fb/measurement_generated.h>
#include <halvex/data/types/data.hpp>
#include <halvex/data/types/memory.hpp>
#include <halvex/data/types/memory_factory.hpp>
#include <halvex/data/types/memory_layout.hpp>

namespace halvex::data {

/// A typed buffer of rows x columns x channels elements in one of six axis orders, over host or GPU memory.
/// Items take no locks: one thread at a time may move an item's memory; readers of fixed sizes may be many.
class HALVEX_EXPORT IGenericData : public IData {
public:
    /// Adds the item's GenericData_type record (inline blob or side-file name) to `builder`.
    virtual flatbuffers::Offset<fb::GenericData_type> write_type(flatbuffers::FlatBufferBuilder& builder,
                                                                 bool fragmented, std::string name,
                                                                 std::string folder) const = 0;
    /// Writes the item as the TIFF side file `folder`/`name`.tiff. Throws exception_filesystem when it cannot.
    virtual void save_raw(std::string folder, std::string name) const = 0;
    /// Pointer to {columns, rows, channels}; valid while the item lives.
    virtual const std::uint64_t* size() const = 0;
    /// Number of elements.
    virtual std::uint64_t length() const = 0;
    /// Bytes of the memory.
    virtual std::uint64_t totalBytes() const = 0;
    /// Same element type, rows, columns, channels, element size and layout; values are not compared.
    virtual bool operator==(const std::shared_ptr<IGenericData>& other) const = 0;
    /// Read-only host pointer to the first element (device data is brought to the host first).
    virtual const void* get_const_anonymous() const = 0;
    /// Read-only device pointer to the first element; host memory throws exception_implementation_error.
    virtual const void* get_const_device_anonymous() const = 0;
    /// Bytes of one element.
    virtual std::uint64_t bytes() const = 0;
    /// A deep copy as a mutable item, in the memory `args` asks for.
    virtual std::shared_ptr<IGenericData> copy_mutable(MemoryFactory::FactoryArgs args) const = 0;
    /// A deep copy as a read-only item, in the memory `args` asks for.
    virtual std::shared_ptr<IGenericData> copy_const(MemoryFactory::FactoryArgs args) const = 0;
    /// A new item of unsigned 8-bit elements: each value times `factor`, rounded and saturated.
    virtual std::shared_ptr<IGenericData> convert_to_uint8(MemoryFactory::FactoryArgs args, float factor) const = 0;
    virtual std::shared_ptr<IGenericData> convert_to_uint16(MemoryFactory::FactoryArgs args, float factor) const = 0;
    virtual std::shared_ptr<IGenericData> convert_to_uint32(MemoryFactory::FactoryArgs args, float factor) const = 0;
    virtual std::shared_ptr<IGenericData> convert_to_float(MemoryFactory::FactoryArgs args, float factor) const = 0;
    virtual std::shared_ptr<IGenericData> convert_to_double(MemoryFactory::FactoryArgs args, float factor) const = 0;
    virtual MemoryType getMemoryType() const = 0;
    virtual MemoryLayout getMemoryLayout() const = 0;
    /// Moves the elements into memory of the type `args` asks for; nothing when the type is already that.
    /// Not safe while another thread uses the item.
    virtual void moveTo(MemoryFactory::FactoryArgs args) const = 0;
    /// Whether the item holds memory.
    virtual explicit operator bool() const = 0;
    virtual std::uint64_t getColumns() const = 0;
    virtual std::uint64_t getRows() const = 0;
    virtual std::uint64_t getChannels() const = 0;
    /// Two-dimensional matrix header over the host bytes (outermost axis as rows, innermost as channels); it does
    /// not own the data and must not outlive the item's memory.
    virtual cv::Mat to_mat_const() const = 0;
    /// Three-dimensional one-channel header of sizes (columns, rows, channels) over the host bytes.
    virtual cv::Mat to_mat_3d_const() const = 0;
    /// An owning copy of the two-dimensional view.
    virtual cv::Mat getMatCopy() const = 0;
    /// The memory's stream; host memory throws exception_implementation_error.
    virtual cudaStream_t get_cuda_stream() const = 0;
    virtual void synchronize(bool wait) const = 0;
    virtual void freeGpu(bool wait) const = 0;
    /// A read-only item over the same memory (no copy); empty when the item holds no memory.
    virtual std::shared_ptr<IGenericData> freeze() const = 0;
    /// Whether the item is always stored inline in measurement files.
    virtual bool get_forceNoFragment() const = 0;
};

}  // namespace halvex::data
