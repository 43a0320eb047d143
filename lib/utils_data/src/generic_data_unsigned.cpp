// The unsigned, char and 64-bit instances of GenericData, compiled once here.
#include <halvex/data/types/generic_data.hpp>

namespace halvex::data {

template class GenericData<unsigned char>;
template class GenericData<const unsigned char>;
template class GenericData<char>;
template class GenericData<const char>;
template class GenericData<unsigned short>;
template class GenericData<const unsigned short>;
template class GenericData<unsigned int>;
template class GenericData<const unsigned int>;
template class GenericData<long>;
template class GenericData<const long>;
template class GenericData<unsigned long>;
template class GenericData<const unsigned long>;

}  // namespace halvex::data
