/* The system calls an extraction makes for each file, and nothing else: what
 * the one writer costs against tar's way, on this machine's file system.
 *
 *     cc -O2 -o writer_model bench/writer_model.c
 *     mkdir model && cd model && for m in 0 1 2 3 4; do rm -rf out; sync; ../writer_model $m; done
 *
 * Each mode writes 200 directories of 90 files of 6,000 bytes into ./out:
 *   0  tar's way: openat(O_CREAT), write, futimens, close
 *   1  a file without a name: openat(O_TMPFILE), write, futimens,
 *      linkat through /proc/self/fd, close
 *   2  the same, linked by its descriptor (linkat AT_EMPTY_PATH)
 *   3  1 with fsetxattr(user.DOSATTRIB) after the open
 *   4  2 with fsetxattr(user.DOSATTRIB) after the open: what kestra makes
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: writer_model MODE (0 to 4)\n");
    return 2;
  }
  const int mode = atoi(argv[1]);
  static char data[6000];
  memset(data, 'x', sizeof data);
  const struct timespec stamps[2] = {{315532800, 0}, {315532800, 0}};
  if (mkdir("out", 0777) != 0) {
    perror("out");
    return 1;
  }
  const double start = Now();
  for (int d = 0; d < 200; ++d) {
    char dir[32];
    snprintf(dir, sizeof dir, "out/d%d", d);
    mkdir(dir, 0777);
    const int dir_fd = open(dir, O_DIRECTORY | O_RDONLY | O_CLOEXEC);
    for (int f = 0; f < 90; ++f) {
      char name[32];
      snprintf(name, sizeof name, "F%d.TXT", f);
      int fd;
      if (mode == 0) {
        fd = openat(dir_fd, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      } else {
        fd = openat(dir_fd, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0666);
        if (mode >= 3) fsetxattr(fd, "user.DOSATTRIB", "0x20", 4, 0);
      }
      if (fd < 0 || write(fd, data, sizeof data) != (ssize_t)sizeof data) {
        perror(name);
        return 1;
      }
      futimens(fd, stamps);
      if (mode == 1 || mode == 3) {
        char path[32];
        snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
        linkat(AT_FDCWD, path, dir_fd, name, AT_SYMLINK_FOLLOW);
      } else if (mode != 0) {
        linkat(fd, "", dir_fd, name, AT_EMPTY_PATH);
      }
      close(fd);
    }
    close(dir_fd);
  }
  printf("mode %d: %.3f s for 18,000 files\n", mode, Now() - start);
  return 0;
}
