#pragma once
// CPU stand-in for the CUDA runtime calls the library uses. Names, argument orders and status codes follow the
// runtime's public interface so the GPU code compiles unchanged against a real toolkit; everything here runs on the
// host. Device memory is kept apart from host memory, streams run eagerly or deferred (see control.hpp), and every
// call reports failure through its status and the calling thread's last-error slot, as the real runtime does.
// All calls are thread-safe.
#include <cstddef>
#include <cstdint>

struct CUstream_st;
struct CUevent_st;
struct CUmemPoolHandle_st;

using cudaStream_t = CUstream_st*;
using cudaEvent_t = CUevent_st*;
using cudaMemPool_t = CUmemPoolHandle_st*;

/// Status of a runtime call. The numeric values match the runtime's, so exit codes and logs read the same.
enum cudaError : int {
    cudaSuccess = 0,
    cudaErrorInvalidValue = 1,
    cudaErrorMemoryAllocation = 2,
    cudaErrorInitializationError = 3,
    cudaErrorCudartUnloading = 4,
    cudaErrorInvalidConfiguration = 9,
    cudaErrorInvalidMemcpyDirection = 21,
    cudaErrorInvalidDeviceFunction = 98,
    cudaErrorInsufficientDriver = 35,
    cudaErrorNoDevice = 100,
    cudaErrorInvalidDevice = 101,
    cudaErrorInvalidResourceHandle = 400,
    cudaErrorNotReady = 600,
    cudaErrorIllegalAddress = 700,
    cudaErrorLaunchFailure = 719,
    cudaErrorNotSupported = 801,
    cudaErrorUnknown = 999,
};
using cudaError_t = cudaError;

/// Three-dimensional extent of a grid or a block; unset dimensions are 1.
struct dim3 {
    unsigned int x;
    unsigned int y;
    unsigned int z;
    constexpr dim3(unsigned int vx = 1, unsigned int vy = 1, unsigned int vz = 1) noexcept : x(vx), y(vy), z(vz) {}
};

/// Index of a thread or block inside its block or grid.
struct uint3 {
    unsigned int x;
    unsigned int y;
    unsigned int z;
};

/// Properties of one emulated device, as cudaGetDeviceProperties reports them.
struct cudaDeviceProp {
    char name[256];
    std::size_t totalGlobalMem;
    std::size_t sharedMemPerBlock;
    std::size_t sharedMemPerMultiprocessor;
    int regsPerBlock;
    int warpSize;
    int maxThreadsPerBlock;
    int maxThreadsDim[3];
    int maxGridSize[3];
    int major;
    int minor;
    int multiProcessorCount;
    int maxThreadsPerMultiProcessor;
    int asyncEngineCount;   ///< number of copy engines; copies overlap kernels when there is one
    int unifiedAddressing;  ///< one address space shared with the host
    int canMapHostMemory;
    int managedMemory;
    int concurrentManagedAccess;
    int memoryPoolsSupported;
    int integrated;
    int pciBusID;
    int pciDeviceID;
    int pciDomainID;
};

enum cudaMemcpyKind : int {
    cudaMemcpyHostToHost = 0,
    cudaMemcpyHostToDevice = 1,
    cudaMemcpyDeviceToHost = 2,
    cudaMemcpyDeviceToDevice = 3,
    cudaMemcpyDefault = 4,  ///< direction taken from the pointers; needs unified addressing
};

/// What a pointer refers to (cudaPointerGetAttributes).
enum cudaMemoryType : int {
    cudaMemoryTypeUnregistered = 0,  ///< ordinary (pageable) host memory
    cudaMemoryTypeHost = 1,          ///< pinned host memory
    cudaMemoryTypeDevice = 2,
    cudaMemoryTypeManaged = 3,
};

struct cudaPointerAttributes {
    cudaMemoryType type;
    int device;
    void* devicePointer;
    void* hostPointer;
};

enum cudaMemPoolAttr : int {
    cudaMemPoolAttrReleaseThreshold = 4,    ///< std::uint64_t: freed bytes the pool keeps instead of releasing
    cudaMemPoolAttrReservedMemCurrent = 5,  ///< std::uint64_t, read only: bytes the pool holds
    cudaMemPoolAttrReservedMemHigh = 6,     ///< std::uint64_t, read only
    cudaMemPoolAttrUsedMemCurrent = 7,      ///< std::uint64_t, read only: bytes handed out and not yet freed
    cudaMemPoolAttrUsedMemHigh = 8,         ///< std::uint64_t, read only
};

enum cudaMemoryAdvise : int {
    cudaMemAdviseSetReadMostly = 1,
    cudaMemAdviseUnsetReadMostly = 2,
    cudaMemAdviseSetPreferredLocation = 3,
    cudaMemAdviseUnsetPreferredLocation = 4,
    cudaMemAdviseSetAccessedBy = 5,
    cudaMemAdviseUnsetAccessedBy = 6,
};

inline constexpr int cudaCpuDeviceId = -1;

enum cudaMemLocationType : int {
    cudaMemLocationTypeInvalid = 0,
    cudaMemLocationTypeDevice = 1,  ///< id is a device ordinal
    cudaMemLocationTypeHost = 2,    ///< id is ignored
};

/// Where managed memory should live or be prefetched to.
struct cudaMemLocation {
    cudaMemLocationType type;
    int id;
};

/// Handle of the calling host thread's own default stream: blocking, never destroyed by the caller.
inline const cudaStream_t cudaStreamPerThread = reinterpret_cast<cudaStream_t>(std::uintptr_t{2});

inline constexpr unsigned int cudaStreamDefault = 0x00;
inline constexpr unsigned int cudaStreamNonBlocking = 0x01;  ///< no implicit ordering with the default stream

inline constexpr unsigned int cudaEventDefault = 0x00;
inline constexpr unsigned int cudaEventBlockingSync = 0x01;
inline constexpr unsigned int cudaEventDisableTiming = 0x02;
inline constexpr unsigned int cudaEventInterprocess = 0x04;  ///< not supported by the stand-in

inline constexpr unsigned int cudaHostAllocDefault = 0x00;
inline constexpr unsigned int cudaHostAllocPortable = 0x01;
inline constexpr unsigned int cudaHostAllocMapped = 0x02;
inline constexpr unsigned int cudaHostAllocWriteCombined = 0x04;

inline constexpr unsigned int cudaMemAttachGlobal = 0x01;
inline constexpr unsigned int cudaMemAttachHost = 0x02;
inline constexpr unsigned int cudaMemAttachSingle = 0x04;

/// Host function queued on a stream with cudaLaunchHostFunc.
using cudaHostFn_t = void (*)(void* user_data);

// Errors and versions.
cudaError_t cudaGetLastError() noexcept;                     ///< returns and clears the calling thread's last error
cudaError_t cudaPeekAtLastError() noexcept;                  ///< returns the calling thread's last error, keeps it
const char* cudaGetErrorString(cudaError_t error) noexcept;  ///< never null; static text
const char* cudaGetErrorName(cudaError_t error) noexcept;    ///< never null; static text
cudaError_t cudaDriverGetVersion(int* version) noexcept;
cudaError_t cudaRuntimeGetVersion(int* version) noexcept;

// Devices.
/// As the toolkit's runtime: no device is cudaErrorNoDevice, and a failure leaves *count as it was.
cudaError_t cudaGetDeviceCount(int* count) noexcept;
cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) noexcept;
cudaError_t cudaSetDevice(int device) noexcept;  ///< per calling thread
cudaError_t cudaGetDevice(int* device) noexcept;
cudaError_t cudaDeviceSynchronize() noexcept;  ///< runs or waits for all queued work
cudaError_t cudaMemGetInfo(std::size_t* free_bytes, std::size_t* total_bytes) noexcept;

// Memory.
cudaError_t cudaMalloc(void** ptr, std::size_t size) noexcept;
cudaError_t cudaFree(void* ptr) noexcept;  ///< waits for all queued work first, as the runtime does
cudaError_t cudaMallocHost(void** ptr, std::size_t size) noexcept;
cudaError_t cudaHostAlloc(void** ptr, std::size_t size, unsigned int flags) noexcept;
cudaError_t cudaFreeHost(void* ptr) noexcept;
cudaError_t cudaHostGetDevicePointer(void** device_ptr, void* host_ptr, unsigned int flags) noexcept;
cudaError_t cudaMallocManaged(void** ptr, std::size_t size, unsigned int flags = cudaMemAttachGlobal) noexcept;
cudaError_t cudaMemAdvise(const void* ptr, std::size_t count, cudaMemoryAdvise advice,
                          cudaMemLocation location) noexcept;
cudaError_t cudaMemPrefetchAsync(const void* ptr, std::size_t count, cudaMemLocation location, unsigned int flags,
                                 cudaStream_t stream = nullptr) noexcept;
cudaError_t cudaPointerGetAttributes(cudaPointerAttributes* attributes, const void* ptr) noexcept;
cudaError_t cudaMallocAsync(void** ptr, std::size_t size, cudaStream_t stream) noexcept;
cudaError_t cudaFreeAsync(void* ptr, cudaStream_t stream) noexcept;  ///< the block is poisoned when the free runs
cudaError_t cudaDeviceGetDefaultMemPool(cudaMemPool_t* pool, int device) noexcept;
cudaError_t cudaDeviceGetMemPool(cudaMemPool_t* pool, int device) noexcept;
cudaError_t cudaMemPoolSetAttribute(cudaMemPool_t pool, cudaMemPoolAttr attr, void* value) noexcept;
cudaError_t cudaMemPoolGetAttribute(cudaMemPool_t pool, cudaMemPoolAttr attr, void* value) noexcept;
cudaError_t cudaMemPoolTrimTo(cudaMemPool_t pool, std::size_t min_bytes_to_keep) noexcept;

// Copies and fills. An asynchronous copy from pageable host memory takes the source bytes when it is queued; one
// into pageable host memory returns only when the copy is done.
cudaError_t cudaMemcpy(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind) noexcept;
cudaError_t cudaMemcpyAsync(void* dst, const void* src, std::size_t count, cudaMemcpyKind kind,
                            cudaStream_t stream = nullptr) noexcept;
cudaError_t cudaMemcpy2D(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                         std::size_t height, cudaMemcpyKind kind) noexcept;
cudaError_t cudaMemcpy2DAsync(void* dst, std::size_t dpitch, const void* src, std::size_t spitch, std::size_t width,
                              std::size_t height, cudaMemcpyKind kind, cudaStream_t stream = nullptr) noexcept;
cudaError_t cudaMemset(void* dst, int value, std::size_t count) noexcept;
cudaError_t cudaMemsetAsync(void* dst, int value, std::size_t count, cudaStream_t stream = nullptr) noexcept;

// Streams. The null stream is the legacy default stream: it orders itself with every blocking stream.
cudaError_t cudaStreamCreate(cudaStream_t* stream) noexcept;
cudaError_t cudaStreamCreateWithFlags(cudaStream_t* stream, unsigned int flags) noexcept;
cudaError_t cudaStreamDestroy(cudaStream_t stream) noexcept;  ///< queued work still runs
cudaError_t cudaStreamGetFlags(cudaStream_t stream, unsigned int* flags) noexcept;
cudaError_t cudaStreamSynchronize(cudaStream_t stream) noexcept;
cudaError_t cudaStreamQuery(cudaStream_t stream) noexcept;  ///< cudaErrorNotReady while work is queued
cudaError_t cudaStreamWaitEvent(cudaStream_t stream, cudaEvent_t event, unsigned int flags = 0) noexcept;
cudaError_t cudaLaunchHostFunc(cudaStream_t stream, cudaHostFn_t fn, void* user_data) noexcept;

// Events.
cudaError_t cudaEventCreate(cudaEvent_t* event) noexcept;
cudaError_t cudaEventCreateWithFlags(cudaEvent_t* event, unsigned int flags) noexcept;
cudaError_t cudaEventDestroy(cudaEvent_t event) noexcept;
cudaError_t cudaEventRecord(cudaEvent_t event, cudaStream_t stream = nullptr) noexcept;
cudaError_t cudaEventQuery(cudaEvent_t event) noexcept;  ///< cudaErrorNotReady until the recorded work has run
cudaError_t cudaEventSynchronize(cudaEvent_t event) noexcept;
cudaError_t cudaEventElapsedTime(float* ms, cudaEvent_t start, cudaEvent_t end) noexcept;

// Kernels: func is a handle from halvex_cuda::kernel_handle (launch.hpp); args holds the address of each argument.
cudaError_t cudaLaunchKernel(const void* func, dim3 grid_dim, dim3 block_dim, void** args, std::size_t shared_mem,
                             cudaStream_t stream) noexcept;
