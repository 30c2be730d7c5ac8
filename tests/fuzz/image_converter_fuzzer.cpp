// The input is one file as the batch run finds it. All three recognisers look
// at it (the compressed IMG check, the plain image check, the DDI check), and
// whichever converter its recogniser accepts the file for writes its plain
// image into a temporary file made by the real temporary-file service, as the
// conversion without /C does. The converted image must have exactly the size
// its header and boot sector promise, and the plain image check runs on it.
// The first bytes are also one record body for the track decoder on its own.
//
// Everything happens in a private directory made once per process, holding
// the input and "tmp", the directory TMP names. After each input the
// temporary file must be gone, nothing else may stand there and the input
// must be as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/memory_screen.h"
#include "dosfile/directories.h"
#include "dosfile/file_handles.h"
#include "dosfile/flags.h"
#include "dosfile/temp_files.h"
#include "formats/boot_params.h"
#include "formats/compressed_img.h"
#include "formats/ddi_image.h"
#include "tests/fuzz/private_dir.h"
#include "tests/support/fd_source.h"

namespace kestra {

namespace fs = std::filesystem;

namespace {

constexpr char kInputName[] = "INPUT.IMG";
constexpr char kTmpName[] = "tmp";
constexpr std::uint64_t kSectorBytes = 512;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "image_converter_fuzzer: %s\n", what);
  std::abort();
}

// "C:\dev\shm\x" for a host path: how the program names full paths.
std::string DosForm(const fs::path& path) {
  std::string text = "C:";
  for (const char c : path.string()) text += c == '/' ? '\\' : c;
  return text;
}

// The input and "tmp", the directory TMP names; the temporary-file service
// reads TMP on every call.
void PrepareBox(const fs::path& dir) {
  fs::create_directory(dir / kTmpName);
  setenv("TMP", DosForm(dir / kTmpName).c_str(), 1);
}

const fs::path& Box() {
  return PrivateDir("kestra-convert", PrepareBox);
}

void WriteInput(const std::uint8_t* data, std::size_t size) {
  const int fd = open(kInputName, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot write the input");
  if (size != 0 && write(fd, data, size) != static_cast<ssize_t>(size)) Fail("short input write");
  close(fd);
}

// The decoder alone: a body copied to a block of its own size and a track of
// a size the input chooses, so that AddressSanitizer sees any step outside
// either.
void DecodeOneBody(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return;
  const std::size_t track_bytes = (std::size_t{data[0]} << 8 | data[1]) % (127 * kSectorBytes + 1);
  const std::vector<std::uint8_t> body(data + 2, data + size);
  std::vector<std::uint8_t> track(track_bytes, 0xA5);
  if (DecodeTrackBody(body, track) > track.size()) Fail("the decoder counted past the track");
}

std::uint64_t HostSize(const ShortString& dos_name) {
  // The temporary file's name is "C:\..." with backslashes.
  std::string host;
  for (const char c : dos_name.view().substr(2)) host += c == '\\' ? '/' : c;
  struct stat info;
  if (stat(host.c_str(), &info) != 0) Fail("the temporary file is gone before it was deleted");
  return static_cast<std::uint64_t>(info.st_size);
}

std::uint64_t InputSize() {
  struct stat info;
  if (stat(kInputName, &info) != 0) Fail("the input is gone");
  return static_cast<std::uint64_t>(info.st_size);
}

// What DdiToImg writes: every whole data track, a partial one padded with
// zeros, then zero tracks up to the boot sector's 16-bit total.
std::uint64_t DdiOutputBytes() {
  const std::uint64_t per_track = BootParams.SectorsPerTrack;
  const std::uint64_t total = BootParams.TotalSectors16;
  const std::uint64_t data =
      (InputSize() - static_cast<std::uint64_t>(DdiHeaderSize)) / kSectorBytes;
  std::uint64_t tracks = data / per_track + (data % per_track != 0 ? 1 : 0);
  if (total > data) tracks += (total - data) / per_track;
  return tracks * per_track * kSectorBytes;
}

using Converter = bool (*)(DosHandle, DosHandle);

// Converts into a temporary file as the conversion flow does without /C,
// checks the size and runs the plain image check on it, then deletes it.
void ConvertIntoTemp(DosHandle image, Converter convert, bool must_finish,
                     std::uint64_t (*expected_bytes)()) {
  ShortString name;
  DosfTempDir(name);
  DosHandle output = 0;
  DosfCreateTemp(name, name, output, 0);
  if (!DosfOk()) Fail("cannot create the temporary file");
  const bool converted = convert(image, output);
  if (must_finish && !converted) Fail("the conversion stopped early");
  if (converted && HostSize(name) != expected_bytes()) Fail("the converted image has a wrong size");
  if (converted) {
    FdSource converted_image(output);
    (void)IsUncompressedImg(converted_image);
  }
  DosfClose(output);
  DosfDelete(name);
  if (!DosfOk()) Fail("cannot delete the temporary file");
}

std::uint64_t CompressedOutputBytes() {
  return (std::uint64_t{HighestCylinder} + 1) * 2 * TrackSectors * kSectorBytes;
}

bool DecompressInto(DosHandle image, DosHandle output) {
  return DecompressImg(image, output);
}

bool DdiInto(DosHandle image, DosHandle output) {
  return DdiToImg(image, output);
}

void CheckBox(const struct stat& written) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(Box())) {
    names.insert(entry.path().filename().string());
  }
  if (names != std::set<std::string>{kInputName, kTmpName}) Fail("something appeared beside tmp");
  if (!fs::is_empty(Box() / kTmpName)) Fail("a temporary file was left behind");
  struct stat now;
  if (lstat(kInputName, &now) != 0 || now.st_ino != written.st_ino ||
      now.st_size != written.st_size || now.st_mtim.tv_nsec != written.st_mtim.tv_nsec ||
      now.st_mtim.tv_sec != written.st_mtim.tv_sec) {
    Fail("the input changed");
  }
}

// Each check runs as right after the open of the file succeeded, whatever
// the one before it left in the flag.
void Recognise(DosHandle image) {
  DosfLastOk = true;
  if (IsCompressedImg(image)) {
    ConvertIntoTemp(image, DecompressInto, true, CompressedOutputBytes);
  }
  DosfLastOk = true;
  FdSource source(image);
  const std::optional<BootParamBlock> plain = IsUncompressedImg(source);
  if (plain && plain->TotalSectors32 * kSectorBytes != InputSize()) {
    Fail("a plain image of the wrong size was accepted");
  }
  DosfLastOk = true;
  if (IsDdiImage(image)) ConvertIntoTemp(image, DdiInto, false, DdiOutputBytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fs::path start = fs::current_path();
  DecodeOneBody(data, size);
  if (chdir(Box().c_str()) != 0) Fail("cannot enter the private directory");
  WriteInput(data, size);
  struct stat written;
  if (lstat(kInputName, &written) != 0) Fail("cannot find the input");

  MemoryScreen screen;
  InstallConsole(&screen);
  ResetDosfFlags();
  ResetBootParams();
  ResetCompressedImg();
  ResetDdiImage();
  DosHandle image = 0;
  DosfOpen(kInputName, image, kAccessRead, kOpenExisting);
  if (!DosfOk()) Fail("cannot open the input");
  Recognise(image);
  DosfClose(image);
  InstallConsole(nullptr);

  CheckBox(written);
  if (chdir(start.c_str()) != 0) Fail("cannot get back to the start directory");
  return 0;
}

}  // namespace kestra
