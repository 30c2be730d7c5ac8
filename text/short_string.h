// The string type every name, path and message of kestra is held in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace kestra {

// The raw 256-byte form: byte 0 is the length, bytes 1..length the characters.
using ShortBuffer = std::array<std::uint8_t, 256>;

// At most 255 bytes of program text (GB18030). Assigning or joining keeps the
// longest head of at most 255 bytes that ends between two characters and drops
// the rest without notice, so no code path can ever build a longer one. It is
// for what is shown and for paths; a name that is written is held whole.
class ShortString {
 public:
  static constexpr std::size_t kMaxLength = 255;

  ShortString() { bytes_[0] = 0; }
  ShortString(std::string_view text) { Assign(text); }  // NOLINT: implicit on purpose
  ShortString(const char* text) : ShortString(std::string_view(text)) {}         // NOLINT
  ShortString(const std::string& text) : ShortString(std::string_view(text)) {}  // NOLINT

  std::size_t size() const { return bytes_[0]; }
  bool empty() const { return bytes_[0] == 0; }
  std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data() + 1), size()};
  }
  std::string str() const { return std::string(view()); }
  // 0-based; callers keep i below size().
  char operator[](std::size_t i) const { return static_cast<char>(bytes_[i + 1]); }
  bool Contains(std::string_view part) const { return view().find(part) != std::string_view::npos; }

  void Assign(std::string_view text);
  void Append(std::string_view text);
  void PushBack(char c) { Append(std::string_view(&c, 1)); }
  // Keeps the first n characters (n at most size()).
  void Truncate(std::size_t n);
  ShortString& operator+=(const ShortString& other) {
    Append(other.view());
    return *this;
  }

  // The 256-byte buffer itself, for the in-place conversions to and from the
  // zero-terminated form.
  ShortBuffer& Buffer() { return bytes_; }
  const ShortBuffer& Buffer() const { return bytes_; }

  friend ShortString operator+(const ShortString& a, const ShortString& b) {
    ShortString joined = a;
    joined.Append(b.view());
    return joined;
  }
  friend bool operator==(const ShortString& a, const ShortString& b) {
    return a.view() == b.view();
  }
  friend std::ostream& operator<<(std::ostream& out, const ShortString& s) {
    return out << '"' << s.view() << '"';
  }

 private:
  ShortBuffer bytes_;
};

}  // namespace kestra
