// Test support: watching the blocks a thread frees for bytes that must not
// be left in them (passwords, values read from a registry file).
//
// While a FreedBlockWatch lives, every block that the thread which made it
// frees through operator delete is searched for each of its needles first;
// found() counts the blocks that held one. This header replaces the global
// operator new and delete, so one source file of a test program includes it
// as it is; any other file of that program that needs the watch defines
// MORVALE_FREED_BLOCK_WATCH_CLASS_ONLY before including it, for the class
// without a second set of operators. ThreadSanitizer brings its own
// operator new, which a program may not replace: there
// MORVALE_NO_FREED_BLOCK_WATCH is defined instead, and the tests that need
// the watch are left out. One watch per thread at a time.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define MORVALE_NO_FREED_BLOCK_WATCH 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MORVALE_NO_FREED_BLOCK_WATCH 1
#endif
#endif

#ifndef MORVALE_NO_FREED_BLOCK_WATCH
#include <malloc.h>
#include <string.h>

#include <cstddef>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <string_view>

class FreedBlockWatch {
 public:
  static constexpr std::size_t kMaxNeedles = 4;

  // At most kMaxNeedles needles, which must outlive the watch.
  explicit FreedBlockWatch(std::initializer_list<std::string_view> needles) {
    for (std::string_view needle : needles) {
      if (count_ < kMaxNeedles) needles_[count_++] = needle;
    }
    Current() = this;
  }
  FreedBlockWatch(const FreedBlockWatch&) = delete;
  FreedBlockWatch& operator=(const FreedBlockWatch&) = delete;
  ~FreedBlockWatch() { Current() = nullptr; }

  int found() const { return found_; }

  // The bytes of a text array of any width, without its terminator: the
  // needle of a wide or UTF-16 text as memory holds it.
  template <typename Char, std::size_t N>
  static std::string_view BytesOf(const Char (&text)[N]) {
    return std::string_view(reinterpret_cast<const char*>(text), (N - 1) * sizeof(Char));
  }

  static void LookAt(void* block) {
    FreedBlockWatch* watch = Current();
    if (watch == nullptr || block == nullptr) return;
    const std::size_t size = malloc_usable_size(block);
    for (std::size_t i = 0; i < watch->count_; ++i) {
      const std::string_view needle = watch->needles_[i];
      if (memmem(block, size, needle.data(), needle.size()) != nullptr) {
        ++watch->found_;
        return;
      }
    }
  }

 private:
  static FreedBlockWatch*& Current() {
    static thread_local FreedBlockWatch* current = nullptr;
    return current;
  }

  std::string_view needles_[kMaxNeedles];
  std::size_t count_ = 0;
  int found_ = 0;
};

#ifndef MORVALE_FREED_BLOCK_WATCH_CLASS_ONLY
void* operator new(std::size_t size) {
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size != 0 ? size : 1); }
void operator delete(void* block) noexcept {
  FreedBlockWatch::LookAt(block);
  std::free(block);
}
void operator delete[](void* block) noexcept { operator delete(block); }
void operator delete(void* block, std::size_t) noexcept { operator delete(block); }
void operator delete[](void* block, std::size_t) noexcept { operator delete(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { operator delete(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { operator delete(block); }
#endif  // MORVALE_FREED_BLOCK_WATCH_CLASS_ONLY
#endif
