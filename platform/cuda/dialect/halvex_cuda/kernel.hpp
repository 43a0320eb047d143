#pragma once
// The kernel dialect. A kernel source (*.cu) written with it is CUDA C++ under nvcc and runs on the CPU stand-in under
// g++; it includes this header and <cuda_runtime.h> only. This directory holds nothing else, so the nvcc check can put
// it on the include path beside the real toolkit headers.
//
//   __global__ void k(int* out, int n) { ... }                        a kernel whose threads never wait for each other
//   __global__ void k(float* out, int n) HALVEX_USES_BARRIERS { ... } a kernel that calls __syncthreads/__syncwarp
//   __device__ inline float helper(float x) { ... }                   a device function
//   HALVEX_SHARED(float, tile, [32][33]);                             a static shared array; each one its own
//   HALVEX_DYNAMIC_SHARED(double, sdata);                             double* sdata: the launch's dynamic part
//   HALVEX_LAUNCH(grid, block, shared_bytes, stream, k)(out, n);      k<<<grid, block, shared_bytes, stream>>>(out, n)
//   HALVEX_DEVICE_POINTERS(views, cube, info);                          views.cube and views.info are device pointers
//
// Barrier use belongs to the kernel's declaration, not to the launch: the stand-in runs a kernel without
// HALVEX_USES_BARRIERS as a plain loop over its threads and aborts if such a kernel reaches a barrier. Do not write
// noexcept on a kernel yourself: on the stand-in HALVEX_USES_BARRIERS is that noexcept.
// A launch reports failure only through the last-error slot (cudaGetLastError / cudaPeekAtLastError), both ways.
// The stand-in refuses a launch whose pointer arguments the device cannot reach (host memory, freed blocks); a struct
// passed by value that carries device pointers names them once, after its definition and in its namespace, with
// HALVEX_DEVICE_POINTERS (up to eight members), so they are checked as well.
// The kernel is the last macro argument so that template arguments with commas need no extra parentheses.
//
// Shared memory follows CUDA: one array per HALVEX_SHARED declaration and block, uninitialised (the stand-in
// poisons it afresh for every block); the dynamic part is the launch's shared_bytes, one region per block, typed by
// the kernel. Static and dynamic bytes of a block together stay within the device's sharedMemPerBlock (48 KiB).
//
// Floating point: kernels are compiled with nvcc --fmad=false and the host side with -ffp-contract=off, so a * b + c
// is two roundings everywhere; a fused multiply-add is written as fmaf. Conversions go through the intrinsics
// (__float2uint_rz, __double2float_rn, ...), which saturate as on the device.
// Agreement with the host route: integer outputs and outputs of +, -, *, /, sqrtf and the conversions agree bit for
// bit; outputs built on powf, logf, expf or other transcendental functions agree within 4 units in the last place
// of float per call they pass through, since the device library and the host's libm round those differently.
#include <cuda_runtime.h>

#if defined(__CUDACC__)

#define HALVEX_USES_BARRIERS
#define HALVEX_SHARED(type, name, extents) __shared__ type name extents
#define HALVEX_DYNAMIC_SHARED(type, name)                                                                              \
    extern __shared__ __align__(16) unsigned char halvex_dynamic_shared_[];                                            \
    type* const name = reinterpret_cast<type*>(halvex_dynamic_shared_)
#define HALVEX_LAUNCH(grid, block, shared_bytes, stream, ...) __VA_ARGS__<<<grid, block, shared_bytes, stream>>>
#define HALVEX_DEVICE_POINTERS(type, ...) static_assert(true, "")

#else

#define HALVEX_USES_BARRIERS noexcept
#define HALVEX_SHARED(type, name, extents)                                                                             \
    thread_local type name extents;                                                                                    \
    ::halvex_cuda::detail::declare_static_shared(&name, sizeof(name))
#define HALVEX_DYNAMIC_SHARED(type, name)                                                                              \
    type* const name = static_cast<type*>(::halvex_cuda::detail::dynamic_shared_base())
#define HALVEX_LAUNCH(grid, block, shared_bytes, stream, ...)                                                          \
    ::halvex_cuda::detail::launcher<__VA_ARGS__>(grid, block, shared_bytes, stream)
// Found by argument-dependent lookup when a kernel argument of this type is checked at launch.
#define HALVEX_DEVICE_POINTERS(type, ...)                                                                              \
    [[maybe_unused]] inline bool halvex_device_pointers_reachable(const type& value) noexcept                          \
    {                                                                                                                  \
        return ::halvex_cuda::detail::all_reachable(HALVEX_MEMBERS_OF_(value, __VA_ARGS__));                           \
    }                                                                                                                  \
    static_assert(true, "")
#define HALVEX_MEMBERS_OF_(v, ...)                                                                                     \
    HALVEX_MEMBERS_PICK_(__VA_ARGS__, HALVEX_M8_, HALVEX_M7_, HALVEX_M6_, HALVEX_M5_, HALVEX_M4_, HALVEX_M3_,          \
                         HALVEX_M2_, HALVEX_M1_, unused)                                                               \
    (v, __VA_ARGS__)
#define HALVEX_MEMBERS_PICK_(a1, a2, a3, a4, a5, a6, a7, a8, name, ...) name
#define HALVEX_M1_(v, a) v.a
#define HALVEX_M2_(v, a, ...) v.a, HALVEX_M1_(v, __VA_ARGS__)
#define HALVEX_M3_(v, a, ...) v.a, HALVEX_M2_(v, __VA_ARGS__)
#define HALVEX_M4_(v, a, ...) v.a, HALVEX_M3_(v, __VA_ARGS__)
#define HALVEX_M5_(v, a, ...) v.a, HALVEX_M4_(v, __VA_ARGS__)
#define HALVEX_M6_(v, a, ...) v.a, HALVEX_M5_(v, __VA_ARGS__)
#define HALVEX_M7_(v, a, ...) v.a, HALVEX_M6_(v, __VA_ARGS__)
#define HALVEX_M8_(v, a, ...) v.a, HALVEX_M7_(v, __VA_ARGS__)

#endif
