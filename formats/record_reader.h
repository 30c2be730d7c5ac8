// Reads a file front to back through one large window: a walk over many small
// records (the track records of a compressed image) then costs a few large
// reads instead of a seek and a read or two per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "dosfile/file_handles.h"

namespace kestra {

class RecordReader {
 public:
  // Starts at offset start of the file open on handle; nothing is read yet.
  // The window holds window_bytes (at least kWindowBytes): a window as large
  // as the file reads it in one piece and can then be walked again for free.
  RecordReader(DosHandle handle, std::int64_t start, std::size_t window_bytes = kWindowBytes);

  // The next count bytes (at most kWindowBytes), or fewer where the file
  // ends or a read fails (the flag then says so); the position moves on by
  // count either way. The bytes stay valid until the next call.
  std::span<const std::uint8_t> Take(std::size_t count);
  // Moves on by count bytes without reading them.
  void Skip(std::size_t count) { position_ += static_cast<std::int64_t>(count); }
  std::int64_t Position() const { return position_; }
  // Goes back (or on) to offset position; what the window holds stays.
  void MoveTo(std::int64_t position) { position_ = position; }
  DosHandle Handle() const { return handle_; }

  static constexpr std::size_t kWindowBytes = 128 * 1024;

 private:
  // Reads the window from the position on; false when nothing could be read.
  bool Refill();

  DosHandle handle_;
  std::int64_t position_;
  std::size_t capacity_;
  std::int64_t window_start_ = 0;
  std::vector<std::uint8_t> window_;
  std::size_t window_bytes_ = 0;  // how much of window_ holds file bytes
};

}  // namespace kestra
