#include "dosfile/temp_files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "disk/attributes.h"
#include "dosfile/directories.h"
#include "dosfile/host_attributes.h"
#include "dosfile/host_path.h"
#include "host/codepage.h"
#include "host/fatal_signals.h"
#include "text/ascii.h"

// The process's environment, as the C library keeps it; read only.
extern char** environ;  // NOLINT(cppcoreguidelines-avoid-non-const-global-variables)

namespace kestra {

namespace {

// Names tried before giving up on a directory crowded with our names.
constexpr int kNameAttempts = 100;

// The temporary files that may be alive at once, for the signal hook: each
// slot's absolute host path and the descriptor it was created on, complete
// before its state announces it. Process state by nature: a signal handler
// can reach nothing else.
//
// Worker threads make temporary files while the main thread may take a
// signal (workers block the fatal signals, so the handler runs there only).
// A thread takes a slot before it creates its file and arms it after; the
// handler waits for a slot being filled, which takes microseconds and never
// belongs to the handler's own thread: that one holds the signals back while
// it fills a slot.
enum SlotState : int { kFree, kFilling, kArmed };
// The states and descriptors stand together, apart from the long paths: a
// look for a free slot or for the slot of a descriptor reads a few cache
// lines, not a page of every slot.
struct TempSlot {
  std::atomic<int> state;
  std::atomic<int> fd;
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots' states");
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
TempSlot temp_slots[kTempFilesAtOnce];
// Each slot's absolute host path, written by the slot's filler only.
// NOLINTNEXTLINE(cppcoreguidelines-avoid-non-const-global-variables)
char temp_paths[kTempFilesAtOnce][PATH_MAX];

const char* PathOf(const TempSlot& slot) {
  return temp_paths[&slot - temp_slots];
}

// Async-signal-safe. True while the path still names the very file the
// descriptor holds open: once the run has deleted it (and perhaps reused the
// descriptor), a newer file of that name is none of the slot's business.
bool SlotHoldsItsFile(const TempSlot& slot) {
  struct stat open_file;
  struct stat named;
  if (fstat(slot.fd.load(), &open_file) != 0 || open_file.st_nlink == 0) return false;
  if (lstat(PathOf(slot), &named) != 0) return false;
  return named.st_dev == open_file.st_dev && named.st_ino == open_file.st_ino;
}

void RemoveTempFilesOnSignal() {
  for (TempSlot& slot : temp_slots) {
    int state = slot.state.load();
    while (state == kFilling) state = slot.state.load();
    if (state == kArmed && SlotHoldsItsFile(slot)) unlink(PathOf(slot));
  }
}

// A slot whose file is gone, taken for filling; null when every one still
// holds a file. Slots are given back as their files are removed; one whose
// file went another way is looked at only when no slot is free.
TempSlot* TakeSlot() {
  for (TempSlot& slot : temp_slots) {
    int state = kFree;
    if (slot.state.compare_exchange_strong(state, kFilling)) return &slot;
  }
  for (TempSlot& slot : temp_slots) {
    // An armed slot is looked at only by the thread that takes it: the
    // exchange decides which one.
    int state = kArmed;
    if (slot.state.compare_exchange_strong(state, kFilling)) {
      if (!SlotHoldsItsFile(slot)) return &slot;
      slot.state.store(kArmed);
    }
  }
  return nullptr;
}

// The slot of the file open on fd, given back once the file is gone.
void FreeSlotOf(int fd) {
  for (TempSlot& slot : temp_slots) {
    int state = kArmed;
    if (slot.fd.load() == fd) slot.state.compare_exchange_strong(state, kFree);
  }
}

void ArmSlot(TempSlot& slot, const std::string& host_path, int fd) {
  std::snprintf(temp_paths[&slot - temp_slots], PATH_MAX, "%s", host_path.c_str());
  slot.fd.store(fd);
  slot.state.store(kArmed);
}

bool SameNameFolded(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (UpperAscii(*a) != UpperAscii(*b)) return false;
  }
  return *a == *b;
}

// The value of the environment variable called name in any letter case; an
// exact spelling wins over a folded one.
std::string EnvironmentValue(const char* name) {
  const char* exact = std::getenv(name);
  if (exact != nullptr) return exact;
  const std::size_t length = std::strlen(name);
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    if (equals == nullptr || static_cast<std::size_t>(equals - *entry) != length) continue;
    if (SameNameFolded(std::string(*entry, length).c_str(), name)) return equals + 1;
  }
  return "";
}

// An 8.3 name no one is likely to have picked: KS and six hex digits. Where
// the kernel gives no random bits, the process id, the clock and the attempt
// make them; a name taken all the same only costs another attempt.
std::string CandidateName(int attempt) {
  unsigned int bits = 0;
  if (getrandom(&bits, sizeof bits, 0) != static_cast<ssize_t>(sizeof bits)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    bits = static_cast<unsigned int>(getpid()) * 2654435761u ^
           static_cast<unsigned int>(now.tv_nsec) ^ static_cast<unsigned int>(attempt);
  }
  char name[16];
  std::snprintf(name, sizeof name, "KS%06X.TMP", bits & 0xFFFFFFu);
  return name;
}

// The directory's absolute host path; false when it is no directory.
bool HostDirectory(const ShortString& directory, std::string& absolute) {
  HostPath entry;
  if (!ResolveDosPath(directory.view(), entry) || !entry.exists) return false;
  char* real = realpath(entry.Full().c_str(), nullptr);
  if (real == nullptr) return false;
  absolute = real;
  std::free(real);
  struct stat st;
  return stat(absolute.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool WritableDirectory(const ShortString& directory) {
  std::string absolute;
  const ShortString short_form = DosfShortPath(directory).value_or(directory);
  return HostDirectory(short_form, absolute) && access(absolute.c_str(), W_OK | X_OK) == 0;
}

// Opens a new file of a fresh name in dir_fd: the name must be free also
// with letters folded, as the program looks names up that way.
int CreateUniqueFile(int dir_fd, const std::string& host_dir, std::uint8_t attributes,
                     std::string& name) {
  const mode_t permission = (attributes & kAttrReadOnly) != 0 ? 0400 : 0600;
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = CandidateName(attempt);
    std::string existing;
    if (FindEntryName(host_dir, candidate, existing)) continue;
    const int fd = openat(dir_fd, candidate.c_str(),
                          O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, permission);
    if (fd >= 0) {
      name = candidate;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

ShortString DosfTempDir() {
  // The first that names a directory this process may write into; a
  // read-only start directory (a CD, a mounted archive) is the last resort.
  for (const char* variable : {"TMP", "TEMP", "TMPDIR"}) {
    const std::string value = HostToGbk(EnvironmentValue(variable));
    if (value.empty() || value.size() > ShortString::kMaxLength) continue;
    if (WritableDirectory(ShortString(value))) return ShortString(value);
  }
  const ShortString system_tmp = ShortString(std::string(1, DosfCurrentDrive()) + ":\\tmp");
  if (WritableDirectory(system_tmp)) return system_tmp;
  const ShortString current = DosfGetCurDir(0).value_or("");
  return ShortString(std::string(1, DosfCurrentDrive()) + ":\\") + current;
}

Result<TempFile> DosfCreateTemp(const ShortString& directory, std::uint8_t attributes) {
  if ((attributes & (kAttrVolume | kAttrDirectory)) != 0) return Failure{EINVAL};
  // The text as given where there is no such form.
  const ShortString short_form = DosfShortPath(directory).value_or(directory);
  std::string host_dir;
  if (!HostDirectory(short_form, host_dir)) return Failure{ENOENT};
  const int dir_fd = open(host_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return LastFailure();
  // From its making until the hook knows it, a signal must not end the run:
  // the file would be left behind.
  const FatalSignalsHeld held;
  AddFatalSignalHook(RemoveTempFilesOnSignal);
  TempSlot* const slot = TakeSlot();
  if (slot == nullptr) {
    // More files alive than a signal can remove.
    close(dir_fd);
    return Failure{EMFILE};
  }
  std::string host_name;
  const int fd = CreateUniqueFile(dir_fd, host_dir, attributes, host_name);
  const Failure create_failure = LastFailure();
  close(dir_fd);
  if (fd < 0) {
    slot->state.store(kFree);
    return create_failure;
  }
  const std::string host_file = JoinHostPath(host_dir, host_name);
  std::string dos_dir;
  const bool nameable = HostToDosDirectory(host_dir, dos_dir);
  const std::string full = "C:\\" + dos_dir + (dos_dir.empty() ? "" : "\\") + host_name;
  const std::uint16_t stored = StoredAttributeBits(false, attributes);
  // A cut name would make the later delete reach another file.
  Failure failure{0};
  if (!nameable || full.size() > ShortString::kMaxLength) {
    failure = Failure{ENAMETOOLONG};
  } else if (fd > 0xFFFF) {
    // No DOS handle.
    failure = Failure{EMFILE};
  } else if (stored != 0 && !WriteStoredAttributes(fd, stored)) {
    failure = LastFailure();
  }
  if (failure.error != 0) {
    unlink(host_file.c_str());
    close(fd);
    slot->state.store(kFree);
    return failure;
  }
  ArmSlot(*slot, host_file, fd);
  return TempFile{ShortString(full), static_cast<DosHandle>(fd)};
}

Status DosfRemoveTemp(const TempFile& file) {
  const Status removed = DosfDelete(file.name);
  if (removed) FreeSlotOf(file.handle);
  const Status closed = DosfClose(file.handle);
  return removed ? closed : removed;
}

}  // namespace kestra
