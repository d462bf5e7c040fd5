// Memory for text that may be secret on its way through the stand-ins: a
// registry file's text and its values (the enciphered database login among
// them), a code-page conversion's output, a connection string's password.
// It is wiped before it is freed.
//
// WipingAllocator wipes each block it gives back, including the blocks a
// string leaves behind as it grows; WipedText<Char> is a string kept that
// way and WipedString its narrow form. WipeWhole wipes the whole block (the
// capacity, not only the size) of a standard string or vector, for data
// held in the standard types, just before it goes.
//
// Stateless; callable from any thread on memory the caller owns.
#pragma once

#include <string.h>

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace win32_internal {

template <typename T>
struct WipingAllocator {
  using value_type = T;

  WipingAllocator() = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}

  T* allocate(std::size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* block, std::size_t n) noexcept {
    if (block != nullptr) explicit_bzero(block, n * sizeof(T));
    std::allocator<T>().deallocate(block, n);
  }

  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
};

template <typename Char>
using WipedText = std::basic_string<Char, std::char_traits<Char>, WipingAllocator<Char>>;
using WipedString = WipedText<char>;

template <typename C, typename T, typename A>
void WipeWhole(std::basic_string<C, T, A>& text) {
  text.resize(text.capacity());
  explicit_bzero(text.data(), text.size() * sizeof(C));
  text.clear();
}

template <typename T, typename A>
void WipeWhole(std::vector<T, A>& items) {
  if (items.capacity() == 0) return;
  items.resize(items.capacity());
  explicit_bzero(items.data(), items.size() * sizeof(T));
  items.clear();
}

}  // namespace win32_internal
