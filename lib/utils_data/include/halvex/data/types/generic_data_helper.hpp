#pragma once
// GenericDataHelper: allocation helpers of the computations over GenericData.

#include <memory>

#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>
#include <halvex/data/types/memory_factory.hpp>

namespace halvex::computation {

template <typename T>
struct GenericDataHelper {
    struct allocation {
        /// A new one-channel item of the source's columns and rows, layout RowColumnChannel, in memory of the
        /// source's type; its elements are not initialised.
        static std::shared_ptr<data::GenericData<T>> allocate_slice(const data::IGenericData* source)
        {
            const std::uint64_t dims[3] = {source->getColumns(), source->getRows(), 1};
            data::MemoryFactory::FactoryArgs args;
            args.type = source->getMemoryType();
            return data::GenericData<T>::create(dims, args, false, data::RowColumnChannel);
        }
    };
};

}  // namespace halvex::computation
