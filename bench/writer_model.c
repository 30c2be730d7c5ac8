/* The system calls of writing an extraction's files, and nothing else: what
 * the one writer costs against tar's way, on this machine's file system, for
 * the very files of a tar archive (bench/run makes one of its extraction).
 *
 *     cc -O2 -o writer_model bench/writer_model.c
 *     writer_model WAY ARCHIVE DEST
 *
 * It first reads where each member of ARCHIVE (ustar, as GNU tar writes it)
 * starts, untimed, then writes every directory and file into DEST, which must
 * not exist yet, and prints the seconds of that second part alone. Each
 * file's data is read from the archive with one pread, as kestra reads a run
 * of clusters from its image. WAY is
 *   tar     openat(O_CREAT), write, futimens, close: the fewest calls a
 *           writer can make
 *   kestra  openat(O_TMPFILE), fsetxattr(user.DOSATTRIB), write, futimens,
 *           linkat, close: the one writer's calls, a file getting its name
 *           only once it is whole (linkat by the descriptor where the kernel
 *           allows it, else through /proc/self/fd); directories get their
 *           attribute too
 * Directory times are set at the end, after their contents, both ways.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

enum { kBlock = 512 };

struct Member {
  char path[256 + 1 + 100 + 1]; /* prefix, "/", name */
  off_t data;                   /* where its bytes start in the archive */
  size_t size;
  struct timespec stamp;
  int is_dir;
};

static struct Member* members;

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static unsigned long long Octal(const char* field, size_t length) {
  char text[16] = {0};
  memcpy(text, field, length < sizeof text - 1 ? length : sizeof text - 1);
  return strtoull(text, NULL, 8);
}

/* The members of the archive; -1 when it is no ustar archive we can take. */
static int ReadIndex(int archive) {
  int count = 0;
  off_t at = 0;
  char header[kBlock];
  while (pread(archive, header, kBlock, at) == kBlock && header[0] != '\0') {
    static int room = 0;
    if (count == room) {
      room = room == 0 ? 4096 : room * 2;
      members = realloc(members, (size_t)room * sizeof *members);
      if (members == NULL) return -1;
    }
    struct Member* m = &members[count];
    const char type = header[156];
    const char* name = header;
    if (strncmp(name, "./", 2) == 0) name += 2;
    snprintf(m->path, sizeof m->path, "%.155s%s%.100s", header + 345, header[345] ? "/" : "",
             name);
    size_t length = strlen(m->path);
    while (length > 0 && m->path[length - 1] == '/') m->path[--length] = '\0';
    m->size = (size_t)Octal(header + 124, 12);
    m->stamp.tv_sec = (time_t)Octal(header + 136, 12);
    m->data = at + kBlock;
    m->is_dir = type == '5';
    at += kBlock + (off_t)((m->size + kBlock - 1) / kBlock * kBlock);
    if (length == 0) continue; /* "./" itself: DEST */
    if (!m->is_dir && type != '0' && type != '\0') continue;
    ++count;
  }
  return count;
}

static int LinkByDescriptor(int fd, int dir, const char* name) {
  static int by_descriptor = 1;
  if (by_descriptor) {
    if (linkat(fd, "", dir, name, AT_EMPTY_PATH) == 0) return 0;
    if (errno != ENOENT && errno != EPERM) return -1;
    by_descriptor = 0;
  }
  char path[32];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  return linkat(AT_FDCWD, path, dir, name, AT_SYMLINK_FOLLOW);
}

/* The folder of path (which it cuts there) held open; the last one is kept. */
static int FolderOf(int dest, char* path, const char** leaf) {
  static char open_path[sizeof members[0].path] = "";
  static int open_fd = -1;
  char* slash = strrchr(path, '/');
  const char* folder = ".";
  *leaf = path;
  if (slash != NULL) {
    *slash = '\0';
    folder = path;
    *leaf = slash + 1;
  }
  if (open_fd < 0 || strcmp(folder, open_path) != 0) {
    if (open_fd >= 0) close(open_fd);
    open_fd = openat(dest, folder, O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    snprintf(open_path, sizeof open_path, "%s", folder);
  }
  return open_fd;
}

int main(int argc, char** argv) {
  if (argc != 4 || (strcmp(argv[1], "tar") != 0 && strcmp(argv[1], "kestra") != 0)) {
    fprintf(stderr, "usage: writer_model tar|kestra ARCHIVE DEST\n");
    return 2;
  }
  const int kestra = strcmp(argv[1], "kestra") == 0;
  const int archive = open(argv[2], O_RDONLY | O_CLOEXEC);
  const int count = archive < 0 ? -1 : ReadIndex(archive);
  if (count < 0) {
    fprintf(stderr, "writer_model: %s: no archive to model\n", argv[2]);
    return 1;
  }
  char* data = malloc(1 << 20);
  if (data == NULL || mkdir(argv[3], 0777) != 0) {
    perror(argv[3]);
    return 1;
  }
  const int dest = open(argv[3], O_DIRECTORY | O_RDONLY | O_CLOEXEC);
  const double start = Now();
  for (int i = 0; i < count; ++i) {
    struct Member* m = &members[i];
    char path[sizeof m->path];
    memcpy(path, m->path, sizeof path);
    const char* leaf;
    const int dir = FolderOf(dest, path, &leaf);
    if (m->is_dir) {
      if (mkdirat(dir, leaf, 0777) != 0) {
        perror(m->path);
        return 1;
      }
      if (kestra) {
        const int made = openat(dir, leaf, O_DIRECTORY | O_RDONLY | O_CLOEXEC);
        fsetxattr(made, "user.DOSATTRIB", "0x10", 4, 0);
        close(made);
      }
      continue;
    }
    const int fd = kestra ? openat(dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666)
                          : openat(dir, leaf, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
      perror(m->path);
      return 1;
    }
    if (kestra) fsetxattr(fd, "user.DOSATTRIB", "0x20", 4, 0);
    for (size_t done = 0; done < m->size;) {
      const size_t piece = m->size - done < (1 << 20) ? m->size - done : (1 << 20);
      if (pread(archive, data, piece, m->data + (off_t)done) != (ssize_t)piece ||
          write(fd, data, piece) != (ssize_t)piece) {
        perror(m->path);
        return 1;
      }
      done += piece;
    }
    const struct timespec stamps[2] = {m->stamp, m->stamp};
    futimens(fd, stamps);
    if (kestra && LinkByDescriptor(fd, dir, leaf) != 0) {
      perror(m->path);
      return 1;
    }
    close(fd);
  }
  for (int i = count - 1; i >= 0; --i) {
    if (!members[i].is_dir) continue;
    const struct timespec stamps[2] = {members[i].stamp, members[i].stamp};
    utimensat(dest, members[i].path, stamps, AT_SYMLINK_NOFOLLOW);
  }
  printf("%.6f\n", Now() - start);
  return 0;
}
