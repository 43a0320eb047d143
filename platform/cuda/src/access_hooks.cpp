// The hooks that the thread-sanitizer instrumentation of checked kernels calls. Only programs with checked kernels
// link them (cmake/VurexKernels.cmake), never libvurex.so; a build with the real ThreadSanitizer brings its own.
#include <cstddef>

#include "access_check.hpp"

#if !defined(__SANITIZE_THREAD__)

using halvex_cuda::detail::tls_checker;

namespace access_hooks_detail {

// Passes the address, size and direction of memory accesses in instrumented kernels to the access
// checker of the launch in progress. The C functions below are the entry points that the
// compiler's instrumentation calls by name: those for plain accesses end here, those for atomics
// carry out the operation themselves, and the empty ones exist so that the calls to them link.
// run_grid sets tls_checker before the first block of a checked launch and clears it after the
// last one, so an access outside that span is dropped here.
inline void hook(const void* address, std::size_t bytes, bool write) noexcept
{
    // With race checking off run_grid leaves the pointer alone, so instrumented code pays one test
    // for each access and nothing is recorded. The pointer must be tested on every call, because
    // the same kernel can run checked in one launch and unchecked in the next.
    if (tls_checker != nullptr) [[unlikely]] {
        // This is a notification only: the instrumented code does the read or write itself. An
        // exception that left access would end the process through std::terminate, since hook is
        // noexcept.
        tls_checker->access(address, bytes, write);
    }
}

}  // namespace access_hooks_detail

using access_hooks_detail::hook;

extern "C" {

// Defines the six hooks for accesses of n bytes. n is pasted into the function name and also
// passed on as the size, so the two cannot disagree; it has to be a plain literal for the pasting
// to give the name the compiler calls. The unaligned and volatile variants report exactly what the
// plain ones do, so the checker cannot tell them apart. An unaligned address goes through
// unrounded: four bytes read at offset 6 are reported as bytes 6 to 9, although they cross an
// 8-byte boundary.
#define HALVEX_ACCESS_HOOKS(n)                                                                                         \
    void __tsan_read##n(void* a)                                                                                       \
    {                                                                                                                  \
        hook(a, n, false);                                                                                             \
    }                                                                                                                  \
    void __tsan_write##n(void* a)                                                                                      \
    {                                                                                                                  \
        hook(a, n, true);                                                                                              \
    }                                                                                                                  \
    void __tsan_unaligned_read##n(void* a)                                                                             \
    {                                                                                                                  \
        hook(a, n, false);                                                                                             \
    }                                                                                                                  \
    void __tsan_unaligned_write##n(void* a)                                                                            \
    {                                                                                                                  \
        hook(a, n, true);                                                                                              \
    }                                                                                                                  \
    void __tsan_volatile_read##n(void* a)                                                                              \
    {                                                                                                                  \
        hook(a, n, false);                                                                                             \
    }                                                                                                                  \
    void __tsan_volatile_write##n(void* a)                                                                             \
    {                                                                                                                  \
        hook(a, n, true);                                                                                              \
    }
// The instrumentation puts the access size in the name of the function it calls, so each size
// needs its own set. The line for 4, for example, yields __tsan_read4, __tsan_write4 and their
// unaligned and volatile forms, each of which calls hook with 4 bytes.
HALVEX_ACCESS_HOOKS(1)
HALVEX_ACCESS_HOOKS(2)
HALVEX_ACCESS_HOOKS(4)
HALVEX_ACCESS_HOOKS(8)
HALVEX_ACCESS_HOOKS(16)
#undef HALVEX_ACCESS_HOOKS

void __tsan_read_range(void* a, unsigned long size)
{
    // Here the length is a run-time argument instead of part of the name, so one call can cover a
    // whole object: a range of 40 bytes reaches the checker as a single access of 40 bytes, not as
    // five of 8.
    hook(a, size, false);
}
void __tsan_write_range(void* a, unsigned long size)
{
    hook(a, size, true);
}
// Instrumented modules call this from a start-up constructor, before any kernel is launched. There
// is nothing to prepare at that point, as the checker is created anew by run_grid for each checked
// launch.
void __tsan_init()
{
}
// Calls to this and to __tsan_func_exit bracket instrumented functions, so that a runtime can keep
// a call stack. The checker is given no call stack, and both stay empty to keep function calls
// cheap.
void __tsan_func_entry(void*)
{
}
void __tsan_func_exit()
{
}
// The compiler uses the two vptr hooks in place of the ordinary ones when an object's virtual
// table pointer is written or read. They are empty, so these accesses are not passed to the
// checker; the write itself is still done by the instrumented code.
void __tsan_vptr_update(void**, void*)
{
}
void __tsan_vptr_read(void**)
{
}

// Atomics in instrumented code stay atomic (sequentially consistent); the checker does not record them.
#define HALVEX_ATOMIC_HOOKS(bits, type)                                                                                \
    type __tsan_atomic##bits##_load(const volatile type* a, int)                                                       \
    {                                                                                                                  \
        return __atomic_load_n(a, __ATOMIC_SEQ_CST);                                                                   \
    }                                                                                                                  \
    void __tsan_atomic##bits##_store(volatile type* a, type v, int)                                                    \
    {                                                                                                                  \
        __atomic_store_n(a, v, __ATOMIC_SEQ_CST);                                                                      \
    }                                                                                                                  \
    type __tsan_atomic##bits##_exchange(volatile type* a, type v, int)                                                 \
    {                                                                                                                  \
        return __atomic_exchange_n(a, v, __ATOMIC_SEQ_CST);                                                            \
    }                                                                                                                  \
    type __tsan_atomic##bits##_fetch_add(volatile type* a, type v, int)                                                \
    {                                                                                                                  \
        return __atomic_fetch_add(a, v, __ATOMIC_SEQ_CST);                                                             \
    }                                                                                                                  \
    type __tsan_atomic##bits##_fetch_sub(volatile type* a, type v, int)                                                \
    {                                                                                                                  \
        return __atomic_fetch_sub(a, v, __ATOMIC_SEQ_CST);                                                             \
    }                                                                                                                  \
    type __tsan_atomic##bits##_fetch_and(volatile type* a, type v, int)                                                \
    {                                                                                                                  \
        return __atomic_fetch_and(a, v, __ATOMIC_SEQ_CST);                                                             \
    }                                                                                                                  \
    type __tsan_atomic##bits##_fetch_or(volatile type* a, type v, int)                                                 \
    {                                                                                                                  \
        return __atomic_fetch_or(a, v, __ATOMIC_SEQ_CST);                                                              \
    }                                                                                                                  \
    type __tsan_atomic##bits##_fetch_xor(volatile type* a, type v, int)                                                \
    {                                                                                                                  \
        return __atomic_fetch_xor(a, v, __ATOMIC_SEQ_CST);                                                             \
    }                                                                                                                  \
    type __tsan_atomic##bits##_fetch_nand(volatile type* a, type v, int)                                               \
    {                                                                                                                  \
        return __atomic_fetch_nand(a, v, __ATOMIC_SEQ_CST);                                                            \
    }                                                                                                                  \
    int __tsan_atomic##bits##_compare_exchange_strong(volatile type* a, type* c, type v, int, int)                     \
    {                                                                                                                  \
        return __atomic_compare_exchange_n(a, c, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);                        \
    }                                                                                                                  \
    int __tsan_atomic##bits##_compare_exchange_weak(volatile type* a, type* c, type v, int, int)                       \
    {                                                                                                                  \
        return __atomic_compare_exchange_n(a, c, v, true, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);                         \
    }                                                                                                                  \
    type __tsan_atomic##bits##_compare_exchange_val(volatile type* a, type c, type v, int, int)                        \
    {                                                                                                                  \
        __atomic_compare_exchange_n(a, &c, v, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);                              \
        return c;                                                                                                      \
    }
// Unlike the access hooks, these replace the operation, so each must do the work and return the
// right value. The fetch functions return the value from before the change; nand stores ~(old &
// v), so old 6 and v 3 store -3 and return 6. The strong and weak exchanges write the value found
// to *c on failure, and the weak one may fail even when the values match. The val form returns the
// old value either way: with c 5 and v 9, a cell holding 5 becomes 9 and yields 5, while a cell
// holding 7 stays and yields 7.
HALVEX_ATOMIC_HOOKS(8, char)
HALVEX_ATOMIC_HOOKS(16, short)
HALVEX_ATOMIC_HOOKS(32, int)
HALVEX_ATOMIC_HOOKS(64, long)
#undef HALVEX_ATOMIC_HOOKS

void __tsan_atomic_thread_fence(int)
{
    // The requested memory order is ignored here as in the atomics above. Sequential consistency
    // is the strongest order, so the caller gets at least the ordering it asked for.
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
void __tsan_atomic_signal_fence(int)
{
    // A signal fence only stops the compiler from moving memory accesses across it and orders
    // nothing between threads, so it must not stand in for the thread fence above.
    __atomic_signal_fence(__ATOMIC_SEQ_CST);
}

}  // extern "C"

#endif
