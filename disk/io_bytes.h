// Buffers that the host's files are read into and written from in large
// pieces: a run of clusters, a stretch of tracks, a whole image.
//
// They start on a page. The kernel copies between the page cache and a
// user buffer with `rep movsb`, and on some processors (AMD's among them)
// that runs at a third of its speed when the buffer and the file offset sit
// at different places within a cache line. A buffer from malloc starts 16
// bytes into one, or not, as the heap happens to lie: the environment's size
// alone was enough to make a conversion 1.6 times slower. On a page, every
// offset that is a multiple of 64 (every sector) copies at full speed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace kestra {

inline constexpr std::size_t kIoAlignment = 4096;

// The most one write of a converted image moves. The page cache keeps a
// file in large folios where writes allow: pieces of a power of two, at
// offsets that are multiples of it, write 10 % faster than pieces of whole
// tracks (28 tracks of 18 sectors are 258,048 bytes).
inline constexpr std::size_t kWritePiece = std::size_t{256} << 10;

template <class T>
struct PageAligned {
  using value_type = T;

  PageAligned() = default;
  template <class U>
  explicit PageAligned(const PageAligned<U>& /*other*/) noexcept {}

  // From malloc's own heap, a page and a pointer more than asked: the start
  // moves up to the next page, and the block's own address is kept just
  // below it. An aligned allocation (memalign) leaves a piece beside each
  // block, and a conversion's heap grew image after image (26 MiB over 200).
  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    void* block = std::malloc(bytes + kIoAlignment + sizeof(void*));
    if (block == nullptr) throw std::bad_alloc();
    void* start = static_cast<unsigned char*>(block) + sizeof(void*);
    std::size_t room = bytes + kIoAlignment;
    std::align(kIoAlignment, bytes, start, room);
    std::memcpy(static_cast<unsigned char*>(start) - sizeof(void*), &block, sizeof(void*));
    return static_cast<T*>(start);
  }
  void deallocate(T* p, std::size_t /*n*/) noexcept {
    void* block = nullptr;
    std::memcpy(&block, reinterpret_cast<unsigned char*>(p) - sizeof(void*), sizeof(void*));
    std::free(block);
  }

  // A new byte is left unset: every buffer is filled by the read or the
  // decoder that uses it, and setting a megabyte to zeros first is time
  // lost. A value given (resize(n, 0), assign) is still set.
  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const PageAligned<U>& /*other*/) const noexcept {
    return true;
  }
};

// Bytes on their way between a host file and an image, starting on a page;
// IoBytes(n) and resize(n) leave the new bytes unset.
using IoBytes = std::vector<std::uint8_t, PageAligned<std::uint8_t>>;

}  // namespace kestra
