#pragma once
// The CUDA runtime's handle and shape types, declared as the runtime declares them, for public headers that only
// name them. An installed header must not include <cuda_runtime.h>: which runtime header a program sees (a
// toolkit's, or none) is the program's choice, and the stand-in's of our own build is not for it.
struct CUstream_st;
struct CUevent_st;
struct dim3;
typedef struct CUstream_st* cudaStream_t;
typedef struct CUevent_st* cudaEvent_t;
