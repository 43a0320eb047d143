#pragma once
// GenericData<T>: the typed buffer behind every frame, cube, image and table. A header template so that other
// libraries can instantiate it for their own element types; element_traits refuses conversions, views and saving
// for element types that are not numbers.

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include <flatbuffers/flatbuffers.h>
#include <opencv2/core/mat.hpp>

#include <halvex/common/cuda_fwd.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/export.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/fb/measurement_generated.h>
#include <halvex/data/types/element_traits.hpp>
#include <halvex/data/types/generic_data_interface.hpp>
#include <halvex/data/types/memory.hpp>
#include <halvex/data/types/memory_factory.hpp>
#include <halvex/data/types/memory_layout.hpp>

namespace halvex::data {

template <typename T>
class GenericData;

namespace detail {
// Non-template work of GenericData, compiled once in the library.

/// elementSize x rows x columns x channels; throws exception_corrupted_data when the product overflows.
HALVEX_EXPORT std::uint64_t checked_byte_count(std::uint64_t element_size, std::uint64_t rows, std::uint64_t columns,
                                               std::uint64_t channels);
/// Throws exception_corrupted_data unless `memory` holds exactly `expected_bytes`.
HALVEX_EXPORT void check_memory_size(const IMemory& memory, std::uint64_t expected_bytes);
/// Throws exception_invalid_argument when an index is outside its bound.
HALVEX_EXPORT void check_index(std::uint64_t x, std::uint64_t y, std::uint64_t c, std::uint64_t columns,
                               std::uint64_t rows, std::uint64_t channels);
/// Memory for an item made from a matrix (depth, dimensions, continuity and `noCopy` are checked here).
HALVEX_EXPORT std::shared_ptr<IMemory> memory_from_mat(const cv::Mat& matrix, int expected_depth,
                                                       MemoryFactory::FactoryArgs args);
/// Two-dimensional header over `data` (outermost axis as rows, innermost as channels), after the layout and
/// channel checks. `depth` < 0 means OpenCV has no depth for the element type.
HALVEX_EXPORT cv::Mat mat_header_2d(void* data, MemoryLayout layout, std::uint64_t columns, std::uint64_t rows,
                                    std::uint64_t channels, int depth);
/// Three-dimensional one-channel header of sizes (columns, rows, channels).
HALVEX_EXPORT cv::Mat mat_header_3d(void* data, std::uint64_t columns, std::uint64_t rows, std::uint64_t channels,
                                    int depth);
/// Checks before any host access of a view: a valid layout (exception_enum_not_handled).
HALVEX_EXPORT void check_view_layout(MemoryLayout layout);
/// Writes `source` times `factor` into `target` (same shape), saturating to the target type. Unsigned 32-bit
/// data on either side is read and written as unsigned, not as OpenCV's signed view of it.
HALVEX_EXPORT void convert_elements(const cv::Mat& source, bool source_u32, cv::Mat& target, bool target_u32,
                                    double factor);
/// Throws exception_implementation_error "Convert_to_...() called on empty GenericData!".
[[noreturn]] HALVEX_EXPORT void throw_empty_conversion();
/// Throws exception_implementation_error "implementation error exception".
[[noreturn]] HALVEX_EXPORT void throw_implementation_error();
/// Throws exception_not_implemented "not implemented exception".
[[noreturn]] HALVEX_EXPORT void throw_not_implemented();
/// Logs "Cannot freeze empty GenericData!" at error level.
HALVEX_EXPORT void log_empty_freeze() noexcept;
/// Whether a write asked as `fragmented` goes to a side file: when asked and the item allows it, or when the
/// fragmentation unlock is on.
HALVEX_EXPORT bool writes_side_file(bool fragmented, bool force_no_fragment, bool unlock) noexcept;
/// The fragmentation unlock of the service commands; off until those exist.
HALVEX_EXPORT bool fragmentation_unlocked() noexcept;
/// Side-file saving: layout and name checks, compression switch, then the TIFF file.
HALVEX_EXPORT void save_side_file(const std::string& folder, const std::string& name, MemoryLayout layout,
                                  const void* data, std::uint64_t columns, std::uint64_t rows, std::uint64_t channels,
                                  std::uint64_t element_size, std::uint8_t kind_code, bool allow_compression);
/// The "file_compression" setting, read once per caller.
HALVEX_EXPORT bool read_file_compression();
/// The blob record of an item.
HALVEX_EXPORT flatbuffers::Offset<fb::GenericData_type> write_blob(flatbuffers::FlatBufferBuilder& builder,
                                                                   const void* data, std::uint64_t total_bytes,
                                                                   std::uint64_t element_size, std::uint64_t columns,
                                                                   std::uint64_t rows, std::uint64_t channels,
                                                                   std::uint8_t kind_code, bool force_no_fragment);
/// The side-file record naming `name`.
HALVEX_EXPORT flatbuffers::Offset<fb::GenericData_type> write_fragment_record(flatbuffers::FlatBufferBuilder& builder,
                                                                              const std::string& name);
/// The DataVectorElement around a GenericData_type record.
HALVEX_EXPORT flatbuffers::Offset<fb::DataVectorElement> write_element(flatbuffers::FlatBufferBuilder& builder,
                                                                       flatbuffers::Offset<fb::GenericData_type> type);

template <typename U>
inline constexpr bool is_u32 = std::is_same_v<std::remove_cv_t<U>, unsigned int>;
}  // namespace detail

/// A three-dimensional typed buffer of rows x columns x channels elements of T in one MemoryLayout, in a shared
/// IMemory block. GenericData<T const> is the read-only form; only the mutable form offers `at`.
/// No locks: sizes and layout are immutable; moving the memory must not race with other users of the item.
template <typename T>
class HALVEX_EXPORT GenericData : public IGenericData, public std::enable_shared_from_this<GenericData<T>> {
public:
    using value_type = std::remove_const_t<T>;
    using traits = element_traits<value_type>;
    static constexpr bool read_only = std::is_const_v<T>;

    /// An item over `memory` (host memory of the right size when empty). Throws exception_corrupted_data when
    /// the memory's size is not rows x columns x channels x sizeof(T) or that product overflows.
    GenericData(std::uint64_t rows, std::uint64_t columns, std::uint64_t channels, std::shared_ptr<IMemory> memory,
                bool forceNoFragment, MemoryLayout layout)
        : elementSize_(sizeof(value_type)), channels_(channels), columns_(columns),
          rows_(rows), dims_{columns, rows, channels}, forceNoFragment_(forceNoFragment), layout_(layout),
          memory_(std::move(memory))
    {
        const std::uint64_t n = detail::checked_byte_count(elementSize_, rows, columns, channels);
        if (!memory_) {
            memory_ = MemoryFactory::create(n, MemoryFactory::FactoryArgs{});
        }
        detail::check_memory_size(*memory_, n);
    }

    /// New memory from MemoryFactory; `dims` points to {columns, rows, channels}.
    static std::shared_ptr<GenericData> create(const std::uint64_t* dims, MemoryFactory::FactoryArgs args,
                                               bool forceNoFragment = false, MemoryLayout layout = RowColumnChannel)
    {
        return create(dims[1], dims[0], dims[2], args, forceNoFragment, layout);
    }

    /// New memory from MemoryFactory: `args` decides type, stream and zero fill.
    static std::shared_ptr<GenericData> create(std::uint64_t rows, std::uint64_t columns, std::uint64_t channels,
                                               MemoryFactory::FactoryArgs args, bool forceNoFragment = false,
                                               MemoryLayout layout = RowColumnChannel)
    {
        const std::uint64_t n = detail::checked_byte_count(sizeof(value_type), rows, columns, channels);
        return wrap(new GenericData(rows, columns, channels, MemoryFactory::create(n, args), forceNoFragment, layout));
    }

    /// An item sharing `memory` (no copy).
    static std::shared_ptr<GenericData> create(std::uint64_t rows, std::uint64_t columns, std::uint64_t channels,
                                               std::shared_ptr<IMemory> memory, bool forceNoFragment = false,
                                               MemoryLayout layout = RowColumnChannel)
    {
        return wrap(new GenericData(rows, columns, channels, std::move(memory), forceNoFragment, layout));
    }

    /// An item holding the matrix's pixels: a copy, or with `noCopy` on the host the pixels themselves (then the
    /// matrix must outlive the item). Throws exception_invalid_argument when the matrix's depth does not match T,
    /// it has more than two dimensions, or `noCopy` is asked for a matrix that is not continuous.
    static std::shared_ptr<GenericData> create(const cv::Mat& matrix, MemoryFactory::FactoryArgs args,
                                               bool forceNoFragment = false, MemoryLayout layout = RowColumnChannel)
    {
        auto memory = detail::memory_from_mat(matrix, traits::cv_depth, args);
        const auto rows = static_cast<std::uint64_t>(matrix.empty() ? 0 : matrix.rows);
        const auto columns = static_cast<std::uint64_t>(matrix.empty() ? 0 : matrix.cols);
        return wrap(new GenericData(rows, columns, static_cast<std::uint64_t>(matrix.channels()), std::move(memory),
                                    forceNoFragment, layout));
    }

    /// Writable element (column x, row y, channel c); makes the host copy the current one. Throws
    /// exception_invalid_argument for an index out of bounds, exception_enum_not_handled for an invalid layout.
    value_type& at(std::uint64_t x, std::uint64_t y, std::uint64_t c) requires(!std::is_const_v<T>)
    {
        const std::uint64_t i = element_index(layout_, columns_, rows_, channels_, x, y, c);
        detail::check_index(x, y, c, columns_, rows_, channels_);
        return static_cast<value_type*>(memory_->get_mutable())[i];
    }

    // --- IData
    flatbuffers::Offset<fb::DataVectorElement> write(flatbuffers::FlatBufferBuilder& builder, bool fragmented,
                                                     std::string name, std::string folder) const override
    {
        if (forceNoFragment_) {
            fragmented = false;
        }
        return detail::write_element(builder, write_type(builder, fragmented, std::move(name), std::move(folder)));
    }

    DataPersistancy getDataPersistancy() const override { return persistent ? Permanent : Derived; }

    // --- IGenericData
    flatbuffers::Offset<fb::GenericData_type> write_type(flatbuffers::FlatBufferBuilder& builder, bool fragmented,
                                                         std::string name, std::string folder) const override
    {
        if constexpr (!traits::numeric) {
            detail::throw_not_implemented();
        } else {
            if (detail::writes_side_file(fragmented, forceNoFragment_, detail::fragmentation_unlocked())) {
                save_raw(std::move(folder), name);
                return detail::write_fragment_record(builder, name);
            }
            return detail::write_blob(builder, memory_->get_const(), memory_->get_size(), elementSize_, columns_, rows_,
                                      channels_, traits::kind_code, forceNoFragment_);
        }
    }

    void save_raw(std::string folder, std::string name) const override
    {
        if constexpr (!traits::numeric) {
            detail::throw_not_implemented();
        } else {
            // Read once per element type and constness, on the first save.
            static const bool allow_compression = detail::read_file_compression();
            detail::save_side_file(folder, name, layout_, layout_ == RowColumnChannel ? memory_->get_const() : nullptr,
                                   columns_, rows_, channels_, elementSize_, traits::kind_code, allow_compression);
        }
    }

    const std::uint64_t* size() const override { return dims_; }
    std::uint64_t length() const override { return memory_->get_size() / elementSize_; }
    std::uint64_t totalBytes() const override { return memory_->get_size(); }

    bool operator==(const std::shared_ptr<IGenericData>& other) const override
    {
        if (!other) {
            return false;
        }
        const IGenericData* b = other.get();
        if (dynamic_cast<const GenericData<value_type>*>(b) == nullptr &&
            dynamic_cast<const GenericData<const value_type>*>(b) == nullptr) {
            return false;
        }
        return rows_ == b->getRows() && columns_ == b->getColumns() && channels_ == b->getChannels() &&
               elementSize_ == b->bytes() && layout_ == b->getMemoryLayout();
    }

    const void* get_const_anonymous() const override { return memory_->get_const(); }
    const void* get_const_device_anonymous() const override { return memory_->get_const_device(); }
    std::uint64_t bytes() const override { return elementSize_; }

    std::shared_ptr<IGenericData> copy_mutable(MemoryFactory::FactoryArgs args) const override
    {
        return copy_as<value_type>(args);
    }
    std::shared_ptr<IGenericData> copy_const(MemoryFactory::FactoryArgs args) const override
    {
        return copy_as<const value_type>(args);
    }
    /// `copy_mutable` typed as the concrete mutable item, for callers that write into the copy.
    std::shared_ptr<GenericData<value_type>> copy_mutable_explicit(MemoryFactory::FactoryArgs args) const
    {
        return copy_as<value_type>(args);
    }

    std::shared_ptr<IGenericData> convert_to_uint8(MemoryFactory::FactoryArgs args, float factor) const override
    {
        return convertTo<unsigned char>(args, factor);
    }
    std::shared_ptr<IGenericData> convert_to_uint16(MemoryFactory::FactoryArgs args, float factor) const override
    {
        return convertTo<unsigned short>(args, factor);
    }
    std::shared_ptr<IGenericData> convert_to_uint32(MemoryFactory::FactoryArgs args, float factor) const override
    {
        return convertTo<unsigned int>(args, factor);
    }
    std::shared_ptr<IGenericData> convert_to_float(MemoryFactory::FactoryArgs args, float factor) const override
    {
        return convertTo<float>(args, factor);
    }
    std::shared_ptr<IGenericData> convert_to_double(MemoryFactory::FactoryArgs args, float factor) const override
    {
        return convertTo<double>(args, factor);
    }

    /// A new item of element type U with each value times `factor`, rounded and saturated to U, in the memory
    /// `args` asks for, with this item's sizes, layout and forceNoFragment. Throws exception_implementation_error
    /// for element types that are not numbers and for an item without memory.
    template <typename U>
    std::shared_ptr<GenericData<U>> convertTo(MemoryFactory::FactoryArgs args, float factor) const
    {
        static_assert(element_traits<U>::cv_depth >= 0, "conversion targets are OpenCV element types");
        if constexpr (!traits::numeric) {
            detail::throw_implementation_error();
        } else {
            if (!memory_) {
                detail::throw_empty_conversion();
            }
            if (std::is_same_v<U, value_type> && factor == 1.0F) {
                return copy_as<U>(args);
            }
            auto result = GenericData<U>::create(dims_, args, forceNoFragment_, layout_);
            cv::Mat target = result->_getMatHeader();
            const cv::Mat source = to_mat_const();
            detail::convert_elements(source, detail::is_u32<value_type>, target, detail::is_u32<U>,
                                     static_cast<double>(factor));
            return result;
        }
    }

    MemoryType getMemoryType() const override { return memory_->get_type(); }
    MemoryLayout getMemoryLayout() const override { return layout_; }

    void moveTo(MemoryFactory::FactoryArgs args) const override
    {
        if (memory_->get_type() == args.type) {
            return;
        }
        memory_ = MemoryFactory::copy(memory_.get(), args);
    }

    explicit operator bool() const override { return static_cast<bool>(memory_); }
    std::uint64_t getColumns() const override { return columns_; }
    std::uint64_t getRows() const override { return rows_; }
    std::uint64_t getChannels() const override { return channels_; }

    /// Writable two-dimensional header over the host bytes (the host copy becomes the current one).
    cv::Mat _getMatHeader() const
    {
        if constexpr (!traits::numeric) {
            detail::throw_implementation_error();
        } else {
            detail::check_view_layout(layout_);
            return detail::mat_header_2d(host_mutable(), layout_, columns_, rows_, channels_, traits::cv_depth);
        }
    }

    cv::Mat to_mat_const() const override
    {
        if constexpr (!traits::numeric) {
            detail::throw_implementation_error();
        } else {
            detail::check_view_layout(layout_);
            return detail::mat_header_2d(host_const(), layout_, columns_, rows_, channels_, traits::cv_depth);
        }
    }

    cv::Mat to_mat_3d_const() const override
    {
        if constexpr (!traits::numeric) {
            detail::throw_implementation_error();
        } else {
            return detail::mat_header_3d(host_const(), columns_, rows_, channels_, traits::cv_depth);
        }
    }

    cv::Mat getMatCopy() const override { return to_mat_const().clone(); }

    cudaStream_t get_cuda_stream() const override { return memory_->get_cuda_stream(); }
    void synchronize(bool wait) const override { memory_->synchronize(wait); }
    void freeGpu(bool wait) const override { memory_->freeGpu(wait); }

    std::shared_ptr<IGenericData> freeze() const override
    {
        if (!memory_) {
            detail::log_empty_freeze();
            return {};
        }
        if constexpr (read_only) {
            return std::const_pointer_cast<GenericData>(this->shared_from_this());
        } else {
            auto frozen = GenericData<const value_type>::create(rows_, columns_, channels_, memory_, forceNoFragment_,
                                                                layout_);
            frozen->persistent = persistent;
            return frozen;
        }
    }

    bool get_forceNoFragment() const override { return forceNoFragment_; }

    /// The shared memory block.
    std::shared_ptr<IMemory> memory() const { return memory_; }

    /// Cleared by producers of derived data: the item then reports Derived instead of Permanent.
    bool persistent = true;

private:
    static std::shared_ptr<GenericData> wrap(GenericData* item)
    {
        return std::shared_ptr<GenericData>(item, &ForeignDelete::static_release);
    }

    template <typename U>
    std::shared_ptr<GenericData<U>> copy_as(MemoryFactory::FactoryArgs args) const
    {
        if (!memory_) {
            detail::throw_empty_conversion();
        }
        return GenericData<U>::create(rows_, columns_, channels_, MemoryFactory::copy(memory_.get(), args),
                                      forceNoFragment_, layout_);
    }

    void* host_mutable() const
    {
        if (!memory_) {
            detail::throw_empty_conversion();
        }
        return memory_->get_mutable();
    }

    // Read paths never give up a device copy; OpenCV has no const matrix, so the header drops the const.
    void* host_const() const
    {
        if (!memory_) {
            detail::throw_empty_conversion();
        }
        return const_cast<void*>(memory_->get_const());
    }

    std::uint64_t elementSize_;
    std::uint64_t channels_;
    std::uint64_t columns_;
    std::uint64_t rows_;
    std::uint64_t dims_[3];  // {columns, rows, channels}, handed out by size()
    bool forceNoFragment_;
    MemoryLayout layout_;
    mutable std::shared_ptr<IMemory> memory_;  // replaced only by moveTo
};

// Compiled once in the library for the element types of the system.
extern template class GenericData<unsigned char>;
extern template class GenericData<const unsigned char>;
extern template class GenericData<char>;
extern template class GenericData<const char>;
extern template class GenericData<signed char>;
extern template class GenericData<const signed char>;
extern template class GenericData<unsigned short>;
extern template class GenericData<const unsigned short>;
extern template class GenericData<short>;
extern template class GenericData<const short>;
extern template class GenericData<unsigned int>;
extern template class GenericData<const unsigned int>;
extern template class GenericData<int>;
extern template class GenericData<const int>;
extern template class GenericData<float>;
extern template class GenericData<const float>;
extern template class GenericData<double>;
extern template class GenericData<const double>;
extern template class GenericData<long>;
extern template class GenericData<const long>;
extern template class GenericData<unsigned long>;
extern template class GenericData<const unsigned long>;

}  // namespace halvex::data
