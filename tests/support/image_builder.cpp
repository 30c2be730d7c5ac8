#include "tests/support/image_builder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string_view>

#include "tests/support/temp_dir.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

// mformat and mcopy would refuse hand-patched images without the skip; TZ and
// the locale pin what the image stores for times and long names.
std::string MtoolCommand(const std::string& tool, const std::string& image,
                         const std::vector<std::string>& args) {
  std::string command =
      "MTOOLS_SKIP_CHECK=1 TZ=UTC LC_ALL=C.UTF-8 " + tool + " -i " + ShellQuote(image);
  for (const std::string& arg : args) command += " " + ShellQuote(arg);
  // With empty input a tool that asks a question meets end of file instead of hanging the test.
  return command + " </dev/null";
}

std::uint16_t Le16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  // Both bytes must be there; the index is not checked.
  return static_cast<std::uint16_t>(bytes[at] | (bytes[at + 1] << 8));
}

}  // namespace

std::string MissingMtool() {
  for (const char* tool : {"mformat", "mcopy", "mmd", "mattrib", "mdel", "mlabel", "mdir"}) {
    if (!HaveCommand(tool)) return tool;
  }
  return {};
}

int RunMtool(const std::string& tool, const std::string& image,
             const std::vector<std::string>& args) {
  const std::string command = MtoolCommand(tool, image, args);
  const int status = RunCommand(command + " >/dev/null 2>&1");
  // The tool's own output is dropped, so the full command is printed for running by hand.
  if (status != 0) std::cerr << "failed (" << status << "): " << command << "\n";
  return status;
}

std::string CaptureMtool(const std::string& tool, const std::string& image,
                         const std::vector<std::string>& args) {
  return CaptureCommand(MtoolCommand(tool, image, args) + " 2>/dev/null");
}

bool MakeImage(const std::string& image, const std::string& kilobytes) {
  // The fixed serial number keeps it from varying between runs.
  return RunMtool("mformat", image, {"-C", "-f", kilobytes, "-N", "12345678", "::"}) == 0;
}

bool CopyIntoImage(const std::string& image, const std::string& host_path,
                   const std::string& image_path) {
  // Copies directories with their contents, keeps modification times and settles name clashes by
  // overwriting, without asking.
  return RunMtool("mcopy", image, {"-s", "-m", "-D", "o", host_path, image_path}) == 0;
}

bool CopyTreeIntoImage(const std::string& image, const std::string& host_dir,
                       const std::string& image_dir) {
  std::vector<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(host_dir)) entries.push_back(entry.path());
  // Directory iteration has no set order; sorting gives the image the same entry order on every
  // run.
  std::sort(entries.begin(), entries.end());
  // The root takes names directly, as in ::A.TXT, while a subdirectory needs a slash, as in
  // ::SUB/A.TXT.
  const std::string prefix = image_dir == "::" ? "::" : image_dir + "/";
  for (const fs::path& entry : entries) {
    const std::string target = prefix + entry.filename().string();
    if (fs::is_directory(entry)) {
      // The directory must exist before its contents are copied. The first failure ends the copy
      // and leaves what was already written.
      if (!MakeImageDir(image, target) || !CopyTreeIntoImage(image, entry.string(), target)) {
        return false;
      }
    } else if (!CopyIntoImage(image, entry.string(), target)) {
      return false;
    }
  }
  return true;
}

bool MakeImageDir(const std::string& image, const std::string& image_path) {
  return RunMtool("mmd", image, {image_path}) == 0;
}

bool SetImageAttr(const std::string& image, const std::string& flags,
                  const std::string& image_path) {
  return RunMtool("mattrib", image, {flags, image_path}) == 0;
}

bool DeleteFromImage(const std::string& image, const std::string& image_path) {
  return RunMtool("mdel", image, {image_path}) == 0;
}

bool LabelImage(const std::string& image, const std::string& label) {
  return RunMtool("mlabel", image, {"::" + label}) == 0;
}

bool CopyOutOfImage(const std::string& image, const std::string& host_dir) {
  fs::create_directories(host_dir);
  // Here -n stops mcopy from asking before it overwrites host files.
  return RunMtool("mcopy", image, {"-s", "-m", "-n", "::*", host_dir + "/"}) == 0;
}

std::vector<std::uint8_t> ReadImageBytes(const std::string& image, std::uint32_t offset,
                                         std::uint32_t count) {
  std::vector<std::uint8_t> bytes(count);
  std::ifstream in(image, std::ios::binary);
  in.seekg(offset);
  in.read(reinterpret_cast<char*>(bytes.data()), count);
  // Near the end of the image fewer bytes arrive, and an image that cannot be opened gives none,
  // so callers can go by the size.
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

void PatchImage(const std::string& image, std::uint32_t offset,
                const std::vector<std::uint8_t>& bytes) {
  // Opening for input as well keeps the existing contents; output alone would empty the file.
  std::fstream out(image, std::ios::binary | std::ios::in | std::ios::out);
  out.seekp(offset);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void PatchImage16(const std::string& image, std::uint32_t offset, std::uint16_t value) {
  PatchImage(image, offset,
             {static_cast<std::uint8_t>(value & 0xFF), static_cast<std::uint8_t>(value >> 8)});
}

void PatchImage32(const std::string& image, std::uint32_t offset, std::uint32_t value) {
  // Low half first, so 0x12345678 is stored as 78 56 34 12.
  PatchImage16(image, offset, static_cast<std::uint16_t>(value & 0xFFFF));
  PatchImage16(image, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

ImageGeometry ReadGeometry(const std::string& image) {
  const std::vector<std::uint8_t> boot = ReadImageBytes(image, 0, 512);
  ImageGeometry g;
  if (boot.size() < 512) return g;
  const std::uint32_t sector = Le16(boot, 11);
  // Each area starts where the one before it ends. With 512-byte sectors, 1 reserved sector, 2
  // FATs of 9 sectors and 224 root entries, the FAT is at 512, the root at 9728 and the data at
  // 9728 + 7168 = 16896.
  g.cluster_bytes = sector * boot[13];
  g.fat_offset = Le16(boot, 14) * sector;
  g.fat_count = boot[16];
  g.fat_bytes = Le16(boot, 22) * sector;
  g.root_offset = g.fat_offset + g.fat_count * g.fat_bytes;
  g.root_bytes = Le16(boot, 17) * 32u;
  g.data_offset = g.root_offset + g.root_bytes;
  return g;
}

std::uint32_t ClusterStart(const ImageGeometry& geometry, std::uint16_t cluster) {
  // Data clusters are numbered from 2, so a smaller number would wrap. With 512-byte clusters,
  // cluster 5 lies 1536 bytes into the data area.
  return geometry.data_offset + (cluster - 2u) * geometry.cluster_bytes;
}

// Scans the raw bytes from the root directory on in 32-byte steps, without following chains.
// Entries in subdirectories are found as well, since clusters keep that alignment. The first match
// wins, and 0 means none. The name is given as stored: 11 bytes, padded with blanks and without a
// dot.
std::uint32_t FindShortEntry(const std::string& image, const std::string& name11) {
  const ImageGeometry g = ReadGeometry(image);
  const std::vector<std::uint8_t> bytes = ReadImageBytes(image, 0, 4u << 20);
  for (std::uint32_t at = g.root_offset; at + 32 <= bytes.size(); at += 32) {
    // Attribute 0x0F marks a long-name entry, whose first 11 bytes are not a short name.
    if (bytes[at + 11] != 0x0F && std::equal(name11.begin(), name11.end(), bytes.begin() + at)) {
      return at;
    }
  }
  return 0;
}

void PatchLongName(const std::string& image, std::uint32_t entry_offset,
                   const std::u16string& name) {
  // Where the 13 units of a long-name entry lie.
  static constexpr std::uint32_t kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  // The long-name entry sits right before its short entry and must already exist, because its
  // attribute and checksum are left as they are.
  const std::uint32_t slot = entry_offset - 32;
  // Sequence number 1 with the last-entry bit 0x40: the whole name is in this one entry, so units
  // past the 13th are dropped.
  PatchImage(image, slot, {0x41});
  for (std::size_t i = 0; i < 13; ++i) {
    // A short name ends with one zero unit and is then filled with 0xFFFF; a name of exactly 13
    // units has no terminator.
    const std::uint16_t unit = i < name.size() ? name[i] : (i == name.size() ? 0 : 0xFFFF);
    PatchImage16(image, slot + kUnitOffsets[i], unit);
  }
}

std::uint8_t ShortNameChecksum(const std::string& name11) {
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < 11; ++i) {
    const auto byte = static_cast<std::uint8_t>(i < name11.size() ? name11[i] : ' ');
    sum = static_cast<std::uint8_t>(((sum & 1) << 7) + (sum >> 1) + byte);
  }
  return sum;
}

std::vector<std::uint8_t> EncodeDirEntry(const RawDirEntry& entry) {
  static constexpr std::size_t kUnitOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
  std::vector<std::uint8_t> bytes;
  const std::size_t parts = (entry.long_name.size() + 12) / 13;
  const std::uint8_t checksum = ShortNameChecksum(entry.name11);
  for (std::size_t part = parts; part >= 1; --part) {
    std::vector<std::uint8_t> slot(32, 0);
    slot[0] = static_cast<std::uint8_t>(part | (part == parts ? 0x40 : 0));
    slot[11] = 0x0F;
    slot[13] = checksum;
    const std::u16string_view units =
        std::u16string_view(entry.long_name).substr((part - 1) * 13, 13);
    for (std::size_t i = 0; i < 13; ++i) {
      const std::uint16_t unit = i < units.size() ? units[i] : (i == units.size() ? 0 : 0xFFFF);
      slot[kUnitOffsets[i]] = static_cast<std::uint8_t>(unit & 0xFF);
      slot[kUnitOffsets[i] + 1] = static_cast<std::uint8_t>(unit >> 8);
    }
    bytes.insert(bytes.end(), slot.begin(), slot.end());
  }
  std::vector<std::uint8_t> short_entry(32, 0);
  for (std::size_t i = 0; i < 11; ++i) {
    short_entry[i] = static_cast<std::uint8_t>(i < entry.name11.size() ? entry.name11[i] : ' ');
  }
  short_entry[11] = entry.attributes;
  short_entry[26] = static_cast<std::uint8_t>(entry.first_cluster & 0xFF);
  short_entry[27] = static_cast<std::uint8_t>(entry.first_cluster >> 8);
  bytes.insert(bytes.end(), short_entry.begin(), short_entry.end());
  return bytes;
}

bool AddRawEntries(const std::string& image, std::uint32_t offset, std::uint32_t bytes,
                   const std::vector<RawDirEntry>& entries) {
  const std::vector<std::uint8_t> directory = ReadImageBytes(image, offset, bytes);
  std::uint32_t free = 0;
  while (free + 32 <= directory.size() && directory[free] != 0) free += 32;
  std::vector<std::uint8_t> encoded;
  for (const RawDirEntry& entry : entries) {
    const std::vector<std::uint8_t> one = EncodeDirEntry(entry);
    encoded.insert(encoded.end(), one.begin(), one.end());
  }
  // The slot after them stays the end entry.
  if (free + encoded.size() + 32 > directory.size()) return false;
  PatchImage(image, offset + free, encoded);
  return true;
}

std::uint16_t EntryCluster(const std::string& image, std::uint32_t entry_offset) {
  return Le16(ReadImageBytes(image, entry_offset + 26, 2), 0);
}

std::uint16_t FatEntry(const std::string& image, std::uint16_t cluster) {
  const ImageGeometry g = ReadGeometry(image);
  // Two 12-bit entries share three bytes. Cluster 4 is the low 12 bits of the word at byte 6,
  // cluster 5 the high 12 bits of the word at byte 7.
  const std::vector<std::uint8_t> pair = ReadImageBytes(image, g.fat_offset + cluster * 3u / 2, 2);
  const std::uint16_t word = Le16(pair, 0);
  return (cluster & 1) != 0 ? static_cast<std::uint16_t>(word >> 4)
                            : static_cast<std::uint16_t>(word & 0xFFF);
}

void SetFatEntry(const std::string& image, std::uint16_t cluster, std::uint16_t value) {
  const ImageGeometry g = ReadGeometry(image);
  // Every FAT copy gets the value, so that they do not come to differ here.
  for (std::uint32_t copy = 0; copy < g.fat_count; ++copy) {
    const std::uint32_t at = g.fat_offset + copy * g.fat_bytes + cluster * 3u / 2;
    std::uint16_t word = Le16(ReadImageBytes(image, at, 2), 0);
    if ((cluster & 1) != 0) {
      // The other four bits belong to the neighbouring entry and must survive: setting an odd
      // cluster to 0xFFF turns 0x1234 into 0xFFF4.
      word = static_cast<std::uint16_t>((word & 0x000F) | (value << 4));
    } else {
      word = static_cast<std::uint16_t>((word & 0xF000) | (value & 0xFFF));
    }
    PatchImage16(image, at, word);
  }
}

}  // namespace kestra
