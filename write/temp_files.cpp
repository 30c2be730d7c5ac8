#include "write/temp_files.h"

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
#include <optional>
#include <string>

#include "host/codepage.h"
#include "host/fatal_signals.h"
#include "host/host_path.h"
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

// The absolute host path of the directory value names (as read reads it),
// when it is one this process may write into.
std::optional<std::string> WritableDirectory(const std::string& value, TempValueReader read) {
  if (value.empty()) return std::nullopt;
  const std::optional<std::string> entry = read != nullptr ? read(value) : value;
  if (!entry) return std::nullopt;
  char* real = realpath(entry->c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string absolute = real;
  std::free(real);
  struct stat st;
  if (stat(absolute.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  if (access(absolute.c_str(), W_OK | X_OK) != 0) return std::nullopt;
  return absolute;
}

// Opens a new file of a fresh name in dir_fd: the name must be free also
// with letters folded, as the program looks names up that way.
int CreateUniqueFile(int dir_fd, const std::string& host_dir, std::string& name) {
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    const std::string candidate = CandidateName(attempt);
    std::string existing;
    if (FindEntryName(host_dir, candidate, existing)) continue;
    const int fd =
        openat(dir_fd, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0600);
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

std::string TempDirectory(TempValueReader read) {
  // The first that names a directory this process may write into; a
  // read-only start directory (a CD, a mounted archive) is the last resort.
  for (const char* variable : {"TMP", "TEMP", "TMPDIR"}) {
    if (std::optional<std::string> dir = WritableDirectory(EnvironmentValue(variable), read)) {
      return *dir;
    }
  }
  if (std::optional<std::string> dir = WritableDirectory("/tmp", nullptr)) return *dir;
  char* cwd = getcwd(nullptr, 0);
  if (cwd == nullptr) return ".";
  std::string current = cwd;
  std::free(cwd);
  return current;
}

Result<TempFile> CreateTempFile(const std::string& directory) {
  const int dir_fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
  const int fd = CreateUniqueFile(dir_fd, directory, host_name);
  const Failure create_failure = LastFailure();
  close(dir_fd);
  if (fd < 0) {
    slot->state.store(kFree);
    return create_failure;
  }
  const std::string host_file = JoinHostPath(directory, host_name);
  // A path the hook could not hold whole would make it reach another file.
  if (host_file.size() >= PATH_MAX || fd > 0xFFFF) {
    unlink(host_file.c_str());
    close(fd);
    slot->state.store(kFree);
    return Failure{host_file.size() >= PATH_MAX ? ENAMETOOLONG : EMFILE};
  }
  ArmSlot(*slot, host_file, fd);
  return TempFile{host_file, static_cast<FileHandle>(fd)};
}

Status RemoveTempFile(const TempFile& file) {
  const Status removed = StatusOf(unlink(file.path.c_str()));
  if (removed) FreeSlotOf(file.handle);
  // After EINTR Linux has closed the descriptor all the same.
  const Status closed = close(file.handle) == 0 || errno == EINTR ? Ok() : LastFailure();
  return removed ? closed : removed;
}

}  // namespace kestra
