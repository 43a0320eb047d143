#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include <halvex/data/types/generic_data.hpp>

// Small frames built in code for the averaging and preprocessing tests.
namespace halvex::acquisition::testing {
/// A frame of columns x rows x channels in memory of `type` (host memory on the host route) holding `values`
/// (repeated when shorter).
template <typename T>
std::shared_ptr<data::GenericData<T>> frame(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels,
                                            const std::vector<T>& values, data::MemoryType type = data::CudaOptimized)
{
    data::MemoryFactory::FactoryArgs args;
    args.type = type;
    auto item = data::GenericData<T>::create(rows, columns, channels, args);
    auto* out = static_cast<T*>(item->memory()->get_mutable());
    for (std::uint64_t i = 0; i < item->length(); ++i) {
        out[i] = values[i % values.size()];
    }
    return item;
}

/// The elements read through the host accessor (which waits for queued device work).
template <typename T>
std::vector<T> elements(const data::GenericData<T>& item)
{
    const auto* in = static_cast<const T*>(item.memory()->get_const());
    return std::vector<T>(in, in + item.length());
}
}  // namespace halvex::acquisition::testing
