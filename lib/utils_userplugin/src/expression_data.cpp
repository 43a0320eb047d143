/*
 * Holds a pixel buffer together with the wavelengths of its bands, both behind shared pointers, so
 * handing them on costs no pixel copy. The constructors allocate a buffer, adopt one or take it
 * from a cube, and the accessors then forward to that buffer. Both pointers are dereferenced
 * without a check, so they must be non-null once construction ends. The template bodies live here
 * and are instantiated at the end for the two supported element types.
 */
#include <halvex/userplugin/expression_data.hpp>

#include <utility>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/cube.hpp>

namespace halvex::userplugin {
// Starts with an empty wavelength list instead of a null pointer, because get_wavelengths
// dereferences it.
template <typename T>
ExpressionData<T>::ExpressionData(const std::uint64_t* dims, bool zero_fill)
    : wavelengths_(std::make_shared<const std::vector<unsigned int>>()),
      gendata_(data::GenericData<T>::create(dims, data::MemoryFactory::FactoryArgs{data::CudaOptimized, {}, zero_fill},
                                            false, data::RowColumnChannel))
{
}

template <typename T>
ExpressionData<T>::ExpressionData(std::shared_ptr<data::GenericData<T>> buffer)
    : wavelengths_(std::make_shared<const std::vector<unsigned int>>()), gendata_(std::move(buffer))
{
}

// Keeps both pointers as given, so the wavelength list stays shared with the caller; copy() relies
// on this to avoid duplicating it.
template <typename T>
ExpressionData<T>::ExpressionData(std::shared_ptr<data::GenericData<T>> buffer,
                                  std::shared_ptr<const std::vector<unsigned int>> wavelengths)
    : wavelengths_(std::move(wavelengths)), gendata_(std::move(buffer))
{
}

// The wavelengths are copied into a list of this object's own, so it does not depend on the cube's
// list afterwards.
template <typename T>
ExpressionData<T>::ExpressionData(const data::Cube* cube) requires std::is_same_v<T, float>
    : wavelengths_(std::make_shared<const std::vector<unsigned int>>(*cube->wavelengths_nm()))
{
    // Some compilers instantiate this body for every explicit instance despite the constraint.
    if constexpr (std::is_same_v<T, float>) {
        // The element type is known only at run time, so the two float variants are tried in turn.
        // After the first one matches, writing through this object changes the cube's own pixels.
        const std::shared_ptr<const data::IGenericData>& values = cube->data();
        if (const auto mutable_float = std::dynamic_pointer_cast<const data::GenericData<float>>(values)) {
            // The converted cube of an evaluation: shared, never copied.
            gendata_ = std::const_pointer_cast<data::GenericData<float>>(mutable_float);
        } else if (const auto frozen = std::dynamic_pointer_cast<const data::GenericData<const float>>(values)) {
            // Pixels held as const float cannot be shared as mutable ones, so this branch copies
            // them, to CUDA memory when CUDA is in use and to host memory otherwise.
            data::MemoryFactory::FactoryArgs args;
            args.type = common::cudaUse(false) ? data::CudaOptimized : data::Host;
            gendata_ = frozen->copy_mutable_explicit(args);
        } else {
            throw common::exception_cast_error(translate("Unsupported data type for user-plugin!"), 1);
        }
    }
}

template <typename T>
ExpressionData<T>::~ExpressionData() = default;

template <typename T>
std::shared_ptr<IExpressionData> ExpressionData<T>::copy() const
{
    // The duplicate is placed in host memory wherever the original lives; extents, fragment flag
    // and layout are carried over.
    data::MemoryFactory::FactoryArgs args;
    args.type = data::Host;
    // The buffer's constructor refuses memory whose size does not fit the extents (exception_corrupted_data).
    auto buffer = data::GenericData<T>::create(gendata_->getRows(), gendata_->getColumns(), gendata_->getChannels(),
                                               data::MemoryFactory::copy(gendata_->memory().get(), args),
                                               gendata_->get_forceNoFragment(), gendata_->getMemoryLayout());
    // Sharing the list is possible because its elements are const and set_wavelengths swaps the
    // pointer instead of editing the vector.
    return std::shared_ptr<ExpressionData>(new ExpressionData(std::move(buffer), wavelengths_));
}

template <typename T>
flatbuffers::Offset<data::fb::DataVectorElement> ExpressionData<T>::write(flatbuffers::FlatBufferBuilder& builder,
                                                                          bool fragmented, std::string name,
                                                                          std::string folder) const
{
    return gendata_->write(builder, fragmented, std::move(name), std::move(folder));
}

template <typename T>
data::DataPersistancy ExpressionData<T>::getDataPersistancy() const
{
    return data::Transient;
}

template <typename T>
const std::vector<unsigned int>& ExpressionData<T>::get_wavelengths() const
{
    return *wavelengths_;
}

template <typename T>
bool ExpressionData<T>::operator==(const IExpressionData& other) const
{
    // Extents, byte size and wavelengths decide equality; pixel values take no part. The byte size
    // tells element types apart: 4 x 4 x 1 takes 64 bytes as float but 16 as unsigned char.
    const std::uint64_t* mine = size();
    const std::uint64_t* theirs = other.size();
    return mine[0] == theirs[0] && mine[1] == theirs[1] && mine[2] == theirs[2] && bytes() == other.bytes() &&
           get_wavelengths() == other.get_wavelengths();
}

template <typename T>
void ExpressionData<T>::set_wavelengths(std::vector<unsigned int> wavelengths)
{
    // Replaces the list for this object alone; copies that share the former one keep it. A
    // reference taken earlier from get_wavelengths dangles once no other owner holds that former
    // list.
    wavelengths_ = std::make_shared<const std::vector<unsigned int>>(std::move(wavelengths));
}

template <typename T>
std::shared_ptr<data::IGenericData> ExpressionData<T>::get_gendata() const
{
    return gendata_;
}

template <typename T>
const void* ExpressionData<T>::get_const_anonymous() const
{
    return gendata_->get_const_anonymous();
}

template <typename T>
const std::uint64_t* ExpressionData<T>::size() const
{
    return gendata_->size();
}

template <typename T>
cv::Mat ExpressionData<T>::to_mat() const
{
    return gendata_->_getMatHeader();
}

template <typename T>
void ExpressionData<T>::save_raw(std::string folder, std::string name) const
{
    gendata_->save_raw(std::move(folder), std::move(name));
}

template <typename T>
std::uint64_t ExpressionData<T>::length() const
{
    return gendata_->length();
}

template <typename T>
std::uint64_t ExpressionData<T>::bytes() const
{
    return gendata_->bytes();
}

// Other translation units can link against these two element types only; a further one needs its
// own line here.
template class ExpressionData<float>;
template class ExpressionData<unsigned char>;
}  // namespace halvex::userplugin
