#pragma once
// The values that flow through a user plug-in: a typed buffer with the wavelength list of its channels.
#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <flatbuffers/flatbuffers.h>
#include <opencv2/core/mat.hpp>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>
#include <halvex/data/types/data.hpp>
#include <halvex/data/types/generic_data.hpp>

namespace halvex::userplugin {
/// A plug-in value: node results, cached evaluate blocks, display images and outputs. As a data item of a
/// measurement it is never stored in measurement files (persistence class 2).
class HALVEX_EXPORT IExpressionData : public data::IData {
public:
    /// The wavelength of each channel; valid until the next `set_wavelengths` or the object's end.
    virtual const std::vector<unsigned int>& get_wavelengths() const = 0;
    /// Same extents, same bytes per element and an equal wavelength list; values are not compared.
    virtual bool operator==(const IExpressionData& other) const = 0;
    /// Installs a new list holding a copy of `wavelengths`; earlier holders of the old list keep it unchanged.
    virtual void set_wavelengths(std::vector<unsigned int> wavelengths) = 0;
    /// The buffer itself (no copy).
    virtual std::shared_ptr<data::IGenericData> get_gendata() const = 0;
    /// Read-only host pointer to the first element.
    virtual const void* get_const_anonymous() const = 0;
    /// Pointer to {columns, rows, channels}, owned by the buffer.
    virtual const std::uint64_t* size() const = 0;
    /// A matrix header over the host data (no copy); valid while the buffer lives.
    virtual cv::Mat to_mat() const = 0;
    /// Writes the buffer as the TIFF file folder + name + ".tiff" (joined with nothing between them).
    virtual void save_raw(std::string folder, std::string name) const = 0;
    /// Number of elements.
    virtual std::uint64_t length() const = 0;
    /// Bytes of one element.
    virtual std::uint64_t bytes() const = 0;
    /// A new value over a host copy of the buffer (same extents, layout and no-fragment flag) that shares this
    /// value's wavelength list. Throws exception_corrupted_data when the copy's size does not fit the extents.
    virtual std::shared_ptr<IExpressionData> copy() const = 0;
};

/// The one implementation of IExpressionData, for T = float (calculation results) and unsigned char (display
/// images). No locks: one thread at a time may change an object.
template <typename T>
class HALVEX_EXPORT ExpressionData final : public IExpressionData {
public:
    /// A new buffer of {columns, rows, channels} = dims[0..2] in CUDA-optimised memory (host memory when CUDA is
    /// not used), row-column-channel layout, zero-filled when `zero_fill`; no wavelengths. The memory factory's
    /// exceptions pass through.
    ExpressionData(const std::uint64_t* dims, bool zero_fill);
    /// Wraps `buffer` without copying it; no wavelengths.
    explicit ExpressionData(std::shared_ptr<data::GenericData<T>> buffer);
    /// Wraps the cube's values with a copy of its wavelength list: float data is shared, read-only float data is
    /// copied into CUDA-optimised memory (host memory when CUDA is not used). Throws exception_cast_error
    /// "Unsupported data type for user-plugin!" for data of another element type.
    explicit ExpressionData(const data::Cube* cube) requires std::is_same_v<T, float>;
    ~ExpressionData() override;

    flatbuffers::Offset<data::fb::DataVectorElement> write(flatbuffers::FlatBufferBuilder& builder, bool fragmented,
                                                           std::string name, std::string folder) const override;
    data::DataPersistancy getDataPersistancy() const override;
    const std::vector<unsigned int>& get_wavelengths() const override;
    bool operator==(const IExpressionData& other) const override;
    void set_wavelengths(std::vector<unsigned int> wavelengths) override;
    std::shared_ptr<data::IGenericData> get_gendata() const override;
    const void* get_const_anonymous() const override;
    const std::uint64_t* size() const override;
    cv::Mat to_mat() const override;
    void save_raw(std::string folder, std::string name) const override;
    std::uint64_t length() const override;
    std::uint64_t bytes() const override;
    std::shared_ptr<IExpressionData> copy() const override;

    /// The typed buffer, for the nodes that write into it.
    const std::shared_ptr<data::GenericData<T>>& buffer() const noexcept { return gendata_; }

private:
    ExpressionData(std::shared_ptr<data::GenericData<T>> buffer,
                   std::shared_ptr<const std::vector<unsigned int>> wavelengths);

    // Never null; replaced as a whole, never changed in place.
    std::shared_ptr<const std::vector<unsigned int>> wavelengths_;
    std::shared_ptr<data::GenericData<T>> gendata_;
};

extern template class ExpressionData<float>;
extern template class ExpressionData<unsigned char>;
}  // namespace halvex::userplugin
