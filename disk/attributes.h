// The attribute bits of a directory entry, as the disk stores them and the
// host keeps them (read-only as a permission, the whole byte in
// user.DOSATTRIB).
#pragma once

#include <cstdint>

namespace kestra {

inline constexpr std::uint16_t kAttrReadOnly = 0x01;
inline constexpr std::uint16_t kAttrHidden = 0x02;
inline constexpr std::uint16_t kAttrSystem = 0x04;
inline constexpr std::uint16_t kAttrVolume = 0x08;
inline constexpr std::uint16_t kAttrDirectory = 0x10;
inline constexpr std::uint16_t kAttrArchive = 0x20;

}  // namespace kestra
