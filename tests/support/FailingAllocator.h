// A replacement of the global operator new that fails the n-th allocation after it is armed, for
// tests of what happens when memory runs out at each allocation of an operation in turn.
//
// Include this header in exactly one source file of a test program: it defines the program's
// operator new and delete (every form the library uses, the nothrow ones included).
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

namespace QOR {
namespace Test {

// Counts the allocations while it lives; with inFailAt > 0 the inFailAt-th of them throws
// std::bad_alloc (a nothrow allocation answers null). Not nested; one thread arms it at a time.
class FailingAllocations {
 public:
  explicit FailingAllocations(long inFailAt) {
    Counted() = 0;
    FailAt() = inFailAt;
    Counting() = true;
  }
  ~FailingAllocations() { Stop(); }
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
  // Ends the counting; the allocations counted.
  long Stop() {
    Counting() = false;
    FailAt() = 0;
    return Counted().load();
  }

  static std::atomic<long>& FailAt() {
    static std::atomic<long> value{0};
    return value;
  }
  static std::atomic<long>& Counted() {
    static std::atomic<long> value{0};
    return value;
  }
  static std::atomic<bool>& Counting() {
    static std::atomic<bool> value{false};
    return value;
  }
  static void* Allocate(std::size_t inSize) {
    if (Counting().load(std::memory_order_relaxed)) {
      const long n = Counted().fetch_add(1, std::memory_order_relaxed) + 1;
      if (n == FailAt().load(std::memory_order_relaxed)) throw std::bad_alloc();
    }
    void* p = std::malloc(inSize == 0 ? 1 : inSize);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
  static void* AllocateOrNull(std::size_t inSize) noexcept {
    try {
      return Allocate(inSize);
    } catch (...) {
      return nullptr;
    }
  }
};

}  // namespace Test
}  // namespace QOR

void* operator new(std::size_t inSize) { return QOR::Test::FailingAllocations::Allocate(inSize); }
void* operator new[](std::size_t inSize) { return QOR::Test::FailingAllocations::Allocate(inSize); }
void* operator new(std::size_t inSize, const std::nothrow_t&) noexcept {
  return QOR::Test::FailingAllocations::AllocateOrNull(inSize);
}
void* operator new[](std::size_t inSize, const std::nothrow_t&) noexcept {
  return QOR::Test::FailingAllocations::AllocateOrNull(inSize);
}
void operator delete(void* inPointer) noexcept { std::free(inPointer); }
void operator delete[](void* inPointer) noexcept { std::free(inPointer); }
void operator delete(void* inPointer, std::size_t) noexcept { std::free(inPointer); }
void operator delete[](void* inPointer, std::size_t) noexcept { std::free(inPointer); }
void operator delete(void* inPointer, const std::nothrow_t&) noexcept { std::free(inPointer); }
void operator delete[](void* inPointer, const std::nothrow_t&) noexcept { std::free(inPointer); }
