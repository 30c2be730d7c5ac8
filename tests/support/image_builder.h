// FAT12 floppy images for tests, built at test time with mtools inside the
// test's own temporary directory, and small byte patches for damaged images.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestra {

// The name of the first mtools command that is not on PATH; empty when all are.
std::string MissingMtool();

// Skips the current test when mtools is not installed.
#define SKIP_WITHOUT_MTOOLS()                                                                \
  do {                                                                                       \
    const std::string missing_tool = MissingMtool();                                         \
    if (!missing_tool.empty()) GTEST_SKIP() << missing_tool << " (mtools) is not installed"; \
  } while (false)

// Runs one mtools command on image: tool -i image args..., with the checks
// that would refuse a hand-made image switched off, times in UTC and UTF-8
// host names. Returns the exit status; output goes to the test's log.
int RunMtool(const std::string& tool, const std::string& image,
             const std::vector<std::string>& args);
// The same, returning standard output.
std::string CaptureMtool(const std::string& tool, const std::string& image,
                         const std::vector<std::string>& args);

// A freshly formatted image of "1440" or "720" KB with a fixed serial number.
bool MakeImage(const std::string& image, const std::string& kilobytes);
// Copies a host file or directory tree into the image (recursively, keeping
// modification times), to image_path such as "::" or "::DOCS".
bool CopyIntoImage(const std::string& image, const std::string& host_path,
                   const std::string& image_path = "::");
// Copies the entries of a host directory into the image, each level in name
// order (so the directory entries stand in that order), files keeping their
// modification times.
bool CopyTreeIntoImage(const std::string& image, const std::string& host_dir,
                       const std::string& image_dir = "::");
bool MakeImageDir(const std::string& image, const std::string& image_path);
// flags such as "+r", "+h", "+s", "-a".
bool SetImageAttr(const std::string& image, const std::string& flags,
                  const std::string& image_path);
bool DeleteFromImage(const std::string& image, const std::string& image_path);
bool LabelImage(const std::string& image, const std::string& label);
// Copies the whole tree out with mcopy (the independent reference).
bool CopyOutOfImage(const std::string& image, const std::string& host_dir);

// Raw bytes of an image file.
std::vector<std::uint8_t> ReadImageBytes(const std::string& image, std::uint32_t offset,
                                         std::uint32_t count);
void PatchImage(const std::string& image, std::uint32_t offset,
                const std::vector<std::uint8_t>& bytes);
void PatchImage16(const std::string& image, std::uint32_t offset, std::uint16_t value);
void PatchImage32(const std::string& image, std::uint32_t offset, std::uint32_t value);

// Where the parts of an image lie, read from its boot sector.
struct ImageGeometry {
  std::uint32_t fat_offset = 0;
  std::uint32_t fat_bytes = 0;
  std::uint32_t fat_count = 0;
  std::uint32_t root_offset = 0;
  std::uint32_t root_bytes = 0;
  std::uint32_t data_offset = 0;
  std::uint32_t cluster_bytes = 0;
};
ImageGeometry ReadGeometry(const std::string& image);
std::uint32_t ClusterStart(const ImageGeometry& geometry, std::uint16_t cluster);

// Byte offset of the short entry whose 11 name bytes (blank-padded, as stored:
// "README  TXT") are name11, searched in the root directory and the data area
// on 32-byte steps; 0 when there is none.
std::uint32_t FindShortEntry(const std::string& image, const std::string& name11);
// Rewrites the one long-name entry (ordinal 41h) that stands right before the
// short entry at entry_offset with name (at most 13 UTF-16 units), terminated
// and padded as VFAT does.
void PatchLongName(const std::string& image, std::uint32_t entry_offset,
                   const std::u16string& name);
// A directory entry to be written byte for byte, where mtools would change
// the name on the way (it mangles double-byte short names and makes its own
// aliases): the 11 short-name bytes as stored ("NAME    EXT") and, where
// it has one, the long name its long-name set holds.
struct RawDirEntry {
  std::string name11;
  std::u16string long_name;
  std::uint8_t attributes = 0x20;
  std::uint16_t first_cluster = 0;
};
// The checksum each part of a long-name set carries of its short entry's 11
// name bytes.
std::uint8_t ShortNameChecksum(const std::string& name11);
// The 32-byte entries of one name in disk order: its long-name set, last
// part first (flagged 40h), each part with the checksum, padded as VFAT does;
// then the short entry.
std::vector<std::uint8_t> EncodeDirEntry(const RawDirEntry& entry);
// Writes the entries into the first unused slots (from the end entry on) of
// the directory whose bytes lie at offset; false when they do not fit in
// its bytes.
bool AddRawEntries(const std::string& image, std::uint32_t offset, std::uint32_t bytes,
                   const std::vector<RawDirEntry>& entries);

// The first cluster a short entry names.
std::uint16_t EntryCluster(const std::string& image, std::uint32_t entry_offset);
// Reads and writes a 12-bit FAT entry, the write going to every FAT copy.
std::uint16_t FatEntry(const std::string& image, std::uint16_t cluster);
void SetFatEntry(const std::string& image, std::uint16_t cluster, std::uint16_t value);

}  // namespace kestra
