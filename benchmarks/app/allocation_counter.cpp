// Replaces the global operator new and delete with counting versions over malloc and free. In a
// file of its own, so that no caller is compiled with the replacement inlined into it.

#include "allocation_counter.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<long> g_allocations{0};

} // namespace

namespace brindlow::bench {

long allocation_count() {
    return g_allocations.load(std::memory_order_relaxed);
}

} // namespace brindlow::bench

void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* block = std::malloc(size == 0 ? 1 : size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    std::free(block);
}

void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
