#pragma once
// The explicit instantiations of an operation over the five element types, in the order of its dispatch (unsigned 8
// bits, float, unsigned 16 and 32 bits, double; detail::gpu_element_types): M(T) once per type, M(T, U) once per
// pair of input and output type.
#define HALVEX_FOR_EACH_ELEMENT_TYPE(M) M(unsigned char) M(float) M(unsigned short) M(unsigned int) M(double)

#define HALVEX_FOR_EACH_OUTPUT_TYPE(M, T)                                                                              \
    M(T, unsigned char) M(T, float) M(T, unsigned short) M(T, unsigned int) M(T, double)

#define HALVEX_FOR_EACH_ELEMENT_PAIR(M)                                                                                \
    HALVEX_FOR_EACH_OUTPUT_TYPE(M, unsigned char)                                                                      \
    HALVEX_FOR_EACH_OUTPUT_TYPE(M, float)                                                                              \
    HALVEX_FOR_EACH_OUTPUT_TYPE(M, unsigned short)                                                                     \
    HALVEX_FOR_EACH_OUTPUT_TYPE(M, unsigned int)                                                                       \
    HALVEX_FOR_EACH_OUTPUT_TYPE(M, double)
