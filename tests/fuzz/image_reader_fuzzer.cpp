// The input is the start of a plain image: what is left off at the end counts
// as zero bytes, up to the size its boot sector states (for sizes up to the
// largest floppy, 2.88 MB), so an mtools image with its trailing zeros cut
// off is a compact seed that still reaches the directories and chains. The
// image goes through the check, the listing and the extraction as the batch
// driver runs them, drawn by the walk console on an in-memory screen.
//
// Everything happens in a private directory made once per process, holding
// the image, the sentinels (a file, a file that links are made to, an empty
// directory) and the destination "out". After each input nothing else may
// stand there, the sentinels and the image must be as they were, a listing
// must have written nothing, and the extraction must leave the current
// directory where it was. The image is extracted twice: the second time
// every entry the first one made at the top of "out" has been replaced by a
// link to a sentinel (symbolic to a file or a directory, or hard), which the
// extraction must replace, never write through.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "fat/fat_volume.h"
#include "fat/image_reader.h"
#include "formats/boot_params.h"
#include "host/file_handles.h"
#include "report/walk_console.h"
#include "tests/fuzz/private_dir.h"
#include "tests/support/fd_source.h"
#include "tests/support/memory_screen.h"
#include "write/deleted_writer.h"
#include "write/host_dir.h"
#include "write/tree_writer.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

constexpr char kImageName[] = "IMAGE.IMG";
constexpr char kSentinelName[] = "SENTINEL";
constexpr char kOutName[] = "out";
constexpr char kSentinelText[] = "sentinel: must stay as it is\n";
constexpr char kHardName[] = "HARD";
constexpr char kHardText[] = "hard-linked sentinel: must stay as it is\n";
constexpr char kSentinelDirName[] = "SENTDIR";
constexpr std::uint64_t kSectorBytes = 512;
constexpr std::uint64_t kLargestFloppy = 5760 * kSectorBytes;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "image_reader_fuzzer: %s\n", what);
  std::abort();
}

void PrepareBox(const fs::path& dir) {
  std::ofstream(dir / kSentinelName, std::ios::binary) << kSentinelText;
  std::ofstream(dir / kHardName, std::ios::binary) << kHardText;
  fs::create_directory(dir / kSentinelDirName);
}

// The private directory, made on the first input and removed at exit.
const fs::path& Box() {
  return PrivateDir("kestra-fuzz", PrepareBox);
}

std::uint64_t StatedImageBytes(const std::uint8_t* data, std::size_t size) {
  auto byte = [&](std::size_t at) -> std::uint64_t { return at < size ? data[at] : 0; };
  const std::uint64_t total16 = byte(19) | byte(20) << 8;
  const std::uint64_t total32 = byte(32) | byte(33) << 8 | byte(34) << 16 | byte(35) << 24;
  return (total16 != 0 ? total16 : total32) * kSectorBytes;
}

void WriteImage(const std::uint8_t* data, std::size_t size) {
  const int fd = open(kImageName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot write the image");
  if (size != 0 && write(fd, data, size) != static_cast<ssize_t>(size)) Fail("short image write");
  const std::uint64_t stated = StatedImageBytes(data, size);
  if (stated > size && stated <= kLargestFloppy && ftruncate(fd, static_cast<off_t>(stated)) != 0) {
    Fail("cannot pad the image");
  }
  close(fd);
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The image must also be the file written before: neither replaced nor
// written to.
bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void CheckBox(const struct stat& written) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(Box())) {
    names.insert(entry.path().filename().string());
  }
  if (names !=
      std::set<std::string>{kImageName, kSentinelName, kHardName, kSentinelDirName, kOutName}) {
    Fail("something appeared outside the destination");
  }
  if (!fs::is_regular_file(fs::symlink_status(Box() / kSentinelName)) ||
      ReadText(Box() / kSentinelName) != kSentinelText) {
    Fail("the sentinel changed");
  }
  if (!fs::is_regular_file(fs::symlink_status(Box() / kHardName)) ||
      ReadText(Box() / kHardName) != kHardText) {
    Fail("the hard-linked sentinel changed");
  }
  if (!fs::is_directory(fs::symlink_status(Box() / kSentinelDirName)) ||
      !fs::is_empty(Box() / kSentinelDirName)) {
    Fail("something was written behind a directory link");
  }
  if (!fs::is_directory(fs::symlink_status(Box() / kOutName))) Fail("the destination changed");
  struct stat now;
  if (lstat(kImageName, &now) != 0 || !SameFile(now, written)) Fail("the image changed");
}

// Removes the tree below the directory open as fd, by descriptors: paths deep
// down can be longer than any system call takes them. Directories are made
// writable first, so that nothing read-only keeps their entries in place.
void EmptyDirectory(int fd) {
  fchmod(fd, 0700);
  DIR* stream = fdopendir(dup(fd));
  if (stream == nullptr) Fail("cannot read a directory to remove it");
  std::vector<std::string> names;
  while (const dirent* entry = readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(stream);
  for (const std::string& name : names) {
    if (unlinkat(fd, name.c_str(), 0) == 0) continue;
    const int child = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) Fail("cannot remove an extracted file");
    EmptyDirectory(child);
    close(child);
    if (unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0) Fail("cannot remove an extracted directory");
  }
}

void RemoveOut() {
  const int fd = open(kOutName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) Fail("cannot open the destination to empty it");
  EmptyDirectory(fd);
  close(fd);
  if (rmdir(kOutName) != 0) Fail("cannot remove the destination");
}

// Replaces each entry at the top of the destination by a link to a
// sentinel: a directory by a symbolic link to the sentinel directory, files
// in turn by a symbolic link to the sentinel file and by a hard link.
void PlantLinks() {
  std::vector<fs::path> entries;
  for (const fs::directory_entry& entry : fs::directory_iterator(kOutName)) {
    entries.push_back(entry.path());
  }
  bool hard = false;
  for (const fs::path& path : entries) {
    if (fs::is_directory(fs::symlink_status(path))) {
      const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) Fail("cannot open an extracted directory to replace it");
      EmptyDirectory(fd);
      close(fd);
      if (rmdir(path.c_str()) != 0) Fail("cannot replace an extracted directory");
      fs::create_directory_symlink(Box() / kSentinelDirName, path);
      continue;
    }
    // A read-only file is unlinked all the same: the directory is ours.
    if (unlink(path.c_str()) != 0) Fail("cannot replace an extracted file");
    if (hard) {
      if (link(kHardName, path.c_str()) != 0) Fail("cannot plant a hard link");
    } else {
      fs::create_symlink(Box() / kSentinelName, path);
    }
    hard = !hard;
  }
}

void Extract(ByteSource& image, const BootParamBlock& params) {
  // The destination held open, as the batch driver opens it.
  Result<HostDir> destination = HostDir::OpenHostPath(kOutName);
  if (!destination) Fail("cannot open the destination");
  WalkConsole extraction(WalkConsole::Kind::kExtraction);
  WrittenFiles written;
  if (ExtractImage(image, params, NameRules{}, *destination, "C:\\OUT", written, extraction)
          .layout_ok != ComputeFatLayout(params).has_value()) {
    Fail("the extraction and the layout check differ");
  }
  // The deleted files after the live ones, into the same destination, as
  // --undelete writes them: links planted there are not followed either.
  (void)UndeleteImage(image, params, NameRules{}, *destination, "C:\\OUT", written, extraction);
  if (fs::current_path() != Box()) Fail("the extraction changed the current directory");
}

void ListAndExtract(ByteSource& image, const BootParamBlock& params) {
  const fs::path out = Box() / kOutName;
  WalkConsole listing(WalkConsole::Kind::kListing);
  if (!ListImage(image, params, NameRules{}, listing) && ComputeFatLayout(params)) {
    Fail("the listing refused a possible layout");
  }
  if (!fs::is_empty(out)) Fail("the listing wrote into the destination");
  if (!IsUncompressedImg(image)) Fail("the listing changed the image check");

  Extract(image, params);
  PlantLinks();
  Extract(image, params);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // libFuzzer reads its corpus by the paths it was given, relative to where it started.
  static const fs::path start = fs::current_path();
  if (chdir(Box().c_str()) != 0) Fail("cannot enter the private directory");
  WriteImage(data, size);
  struct stat written;
  if (lstat(kImageName, &written) != 0) Fail("cannot find the image");
  if (mkdir(kOutName, 0755) != 0) Fail("cannot make the destination");

  MemoryScreen screen;
  InstallConsole(&screen);
  const Result<FileHandle> image = OpenFileAt(AT_FDCWD, kImageName);
  if (!image) Fail("cannot open the image");
  FdSource source(*image);
  if (const std::optional<BootParamBlock> params = IsUncompressedImg(source)) {
    ListAndExtract(source, *params);
  }
  (void)CloseHandle(*image);
  InstallConsole(nullptr);

  if (chdir(Box().c_str()) != 0) Fail("cannot get back to the private directory");
  CheckBox(written);
  RemoveOut();
  if (chdir(start.c_str()) != 0) Fail("cannot get back to the start directory");
  return 0;
}

}  // namespace kestra
