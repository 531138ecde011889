#include "RefusedAllocations.h"

#include <cstdlib>
#include <new>

namespace refused_allocations {

thread_local int t_toRefuse = 0;
thread_local int t_refused = 0;

namespace {

void* allocate(std::size_t size) noexcept {
    if (t_toRefuse > 0) {
        --t_toRefuse;
        ++t_refused;
        return nullptr;
    }
    return std::malloc(size == 0 ? 1 : size);
}

void* allocateOrThrow(std::size_t size) {
    void* memory = allocate(size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

}  // namespace
}  // namespace refused_allocations

void* operator new(std::size_t size) { return refused_allocations::allocateOrThrow(size); }
void* operator new[](std::size_t size) { return refused_allocations::allocateOrThrow(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return refused_allocations::allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return refused_allocations::allocate(size);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
