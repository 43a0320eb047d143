#pragma once
// Kernel launch on the CPU stand-in. A kernel is an ordinary function run once per thread of its grid; the thread
// reads its position from threadIdx, blockIdx, blockDim and gridDim. Kernels whose threads meet at __syncthreads or
// __syncwarp are launched as cooperative (the default): each thread of a block runs as a fiber, so the barriers are
// real. Kernels declared barrier_free run their threads one after another; a barrier reached there aborts the
// process, so a wrongly declared kernel never computes a silently wrong result. Blocks may run on worker threads at
// the same time, each block wholly on one thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <tuple>
#include <type_traits>
#include <utility>
#include <halvex_cuda/runtime.hpp>

#ifndef __CUDACC__
#define __global__
#define __device__
#define __host__
#define __forceinline__ inline
#endif

/// Position of the calling kernel thread; valid only inside a kernel.
extern thread_local uint3 threadIdx;
extern thread_local uint3 blockIdx;
extern thread_local dim3 blockDim;
extern thread_local dim3 gridDim;
inline constexpr int warpSize = 32;

/// Waits until every thread of the block has arrived. Aborts in a kernel launched as barrier_free.
void __syncthreads() noexcept;
/// Waits until the threads of the caller's warp named in mask (bit = lane) have arrived.
void __syncwarp(unsigned int mask = 0xffffffffu) noexcept;

/// Launch configuration pushed by a launch site and taken back by the kernel's host launch entry (per thread).
unsigned int __cudaPushCallConfiguration(dim3 grid_dim, dim3 block_dim, std::size_t shared_mem = 0,
                                         cudaStream_t stream = nullptr) noexcept;
/// Takes back the configuration pushed last on this thread; cudaErrorInvalidConfiguration when there is none.
cudaError_t __cudaPopCallConfiguration(dim3* grid_dim, dim3* block_dim, std::size_t* shared_mem,
                                       cudaStream_t* stream) noexcept;

namespace halvex_cuda {

/// How the threads of a block run: cooperative threads may use barriers; barrier_free ones run one by one.
enum class sync_mode { barrier_free, cooperative };

namespace detail {

/// A kernel with its argument values copied at launch time, as the runtime copies them.
class bound_kernel {
public:
    virtual ~bound_kernel() = default;
    virtual void run() noexcept = 0;  ///< runs the kernel for the thread position currently set
};

inline constexpr std::uint32_t kernel_info_magic = 0x6b726e6cu;

/// What cudaLaunchKernel needs to know about a kernel; one constant record per kernel instance and mode.
struct kernel_info {
    std::uint32_t magic;
    const char* name;
    sync_mode mode;
    std::size_t arity;  ///< number of parameters
    std::unique_ptr<bound_kernel> (*bind)(void** args);
    int (*first_unreachable_pointer)(void** args) noexcept;  ///< index of a pointer argument, or -1
};

/// Whether a kernel may dereference ptr: device or managed memory, or pinned host memory with unified addressing.
bool device_can_access(const void* ptr) noexcept;
void* dynamic_shared_base() noexcept;
void* static_shared(std::size_t bytes, std::size_t alignment) noexcept;

template <class F>
struct kernel_signature;

template <class... P>
struct kernel_signature<void (*)(P...)> {
    static_assert((!std::is_reference_v<P> && ...), "kernel parameters are passed by value");
    static constexpr std::size_t arity = sizeof...(P);

    template <auto Kernel>
    class bound final : public bound_kernel {
    public:
        explicit bound(void** args) : args_(load(args, std::index_sequence_for<P...>{})) {}
        void run() noexcept override
        {
            std::apply([](const P&... a) { Kernel(a...); }, args_);
        }

    private:
        template <std::size_t... I>
        static std::tuple<P...> load(void** args, std::index_sequence<I...>)
        {
            return std::tuple<P...>(*static_cast<P*>(args[I])...);
        }
        std::tuple<P...> args_;
    };

    template <auto Kernel>
    static std::unique_ptr<bound_kernel> bind(void** args)
    {
        return std::make_unique<bound<Kernel>>(args);
    }

    static int first_unreachable_pointer(void** args) noexcept
    {
        return scan(args, std::index_sequence_for<P...>{});
    }

    template <class... A>
    static cudaError_t launch(const void* handle, dim3 grid, dim3 block, std::size_t shared_bytes,
                              cudaStream_t stream, A&&... args) noexcept
    {
        std::tuple<P...> values{P(std::forward<A>(args))...};
        std::array<void*, sizeof...(P) + 1> addresses = std::apply(
            [](P&... v) { return std::array<void*, sizeof...(P) + 1>{static_cast<void*>(&v)..., nullptr}; }, values);
        return cudaLaunchKernel(handle, grid, block, addresses.data(), shared_bytes, stream);
    }

private:
    template <std::size_t... I>
    static int scan(void** args, std::index_sequence<I...>) noexcept
    {
        int bad = -1;
        ((bad < 0 && !reachable<P>(args[I]) ? (bad = static_cast<int>(I)) : 0), ...);
        return bad;
    }

    template <class T>
    static bool reachable(void* arg) noexcept
    {
        if constexpr (std::is_pointer_v<T> && !std::is_function_v<std::remove_pointer_t<T>>) {
            const void* p = *static_cast<T*>(arg);
            return p == nullptr || device_can_access(p);
        } else {
            return true;
        }
    }
};

template <class... P>
struct kernel_signature<void (*)(P...) noexcept> : kernel_signature<void (*)(P...)> {};

template <auto Kernel, sync_mode Mode>
const kernel_info& kernel_record() noexcept
{
    using signature = kernel_signature<decltype(Kernel)>;
    static const kernel_info info{kernel_info_magic, __PRETTY_FUNCTION__, Mode, signature::arity,
                                  &signature::template bind<Kernel>, &signature::first_unreachable_pointer};
    return info;
}

}  // namespace detail

/// Handle of a kernel instance for cudaLaunchKernel (the kernel's host launch entry passes it).
template <auto Kernel, sync_mode Mode = sync_mode::cooperative>
const void* kernel_handle() noexcept
{
    return &detail::kernel_record<Kernel, Mode>();
}

/// Launches Kernel over grid x block with shared_bytes of dynamic shared memory on stream. The arguments are
/// converted to the kernel's parameter types and copied. Returns the status of cudaLaunchKernel.
template <auto Kernel, sync_mode Mode = sync_mode::cooperative, class... Args>
cudaError_t launch(dim3 grid, dim3 block, std::size_t shared_bytes, cudaStream_t stream, Args&&... args) noexcept
{
    using signature = detail::kernel_signature<decltype(Kernel)>;
    static_assert(signature::arity == sizeof...(Args), "argument count differs from the kernel's parameters");
    return signature::launch(kernel_handle<Kernel, Mode>(), grid, block, shared_bytes, stream,
                             std::forward<Args>(args)...);
}

/// The block's dynamic shared memory (the launch's shared_bytes), the same address for every thread of a block.
template <class T>
T* dynamic_shared_memory() noexcept
{
    return static_cast<T*>(detail::dynamic_shared_base());
}

/// A static shared array of the block. Every thread must call it in the same order, as with __shared__ variables,
/// so that all of them receive the same address; it is not initialised.
template <class T, std::size_t N>
T* shared_array() noexcept
{
    return static_cast<T*>(detail::static_shared(sizeof(T) * N, alignof(T)));
}

}  // namespace halvex_cuda
