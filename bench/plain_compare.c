/* The yardstick for a full comparison: a plain loop that does what the check pass must do for each row,
 * and nothing more. Open the watched file and its backup copy, fstat both, compare the stamps, then read
 * both in pieces of 65,535 bytes and compare them, to the end. The rows are split into PROCESSES
 * contiguous runs, each run one file after another in a process of its own.
 *
 *   plain_compare PAIRS PROCESSES
 *
 * PAIRS holds, in list order, each row's full path and its copy's full path, every one ended by a NUL.
 * Prints one line: seconds=... rows=... equal=... different=... failed=...; the time covers the forks,
 * the loops and the waits, not the reading of PAIRS. Exits 1 when a row was not found equal. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kChunk = 65535 };

struct Counts {
  size_t Equal, Different, Failed;
};

static double Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* Reads until `size` bytes or the end of the file, as the program's ReadFull does; -1 on an error. */
static ssize_t ReadFull(int fd, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return -1;
    }
    if (n == 0)
      break;
    done += (size_t)n;
  }
  return (ssize_t)done;
}

/* 0 equal, 1 different, -1 not to be read. */
static int CompareRow(const char* path, const char* backup, char* a, char* b) {
  int result = -1;
  const int fa = open(path, O_RDONLY | O_CLOEXEC);
  if (fa < 0)
    return -1;
  const int fb = open(backup, O_RDONLY | O_CLOEXEC);
  struct stat sa, sb;
  if (fb < 0 || fstat(fa, &sa) != 0 || fstat(fb, &sb) != 0)
    goto done;
  if (sa.st_mtime != sb.st_mtime) {
    result = 1;
    goto done;
  }
  for (;;) {
    const ssize_t na = ReadFull(fa, a, kChunk);
    const ssize_t nb = na < 0 ? -1 : ReadFull(fb, b, kChunk);
    if (na < 0 || nb < 0)
      goto done;
    if (na != nb || memcmp(a, b, (size_t)na) != 0) {
      result = 1;
      goto done;
    }
    if (na < kChunk) {
      result = 0;
      goto done;
    }
  }
done:
  if (fb >= 0)
    close(fb);
  close(fa);
  return result;
}

static struct Counts CompareRun(char** paths, size_t first, size_t end) {
  static char a[kChunk], b[kChunk];
  struct Counts counts = {0, 0, 0};
  for (size_t i = first; i < end; ++i) {
    switch (CompareRow(paths[2 * i], paths[2 * i + 1], a, b)) {
      case 0:
        ++counts.Equal;
        break;
      case 1:
        ++counts.Different;
        break;
      default:
        ++counts.Failed;
        break;
    }
  }
  return counts;
}

static char* ReadWhole(const char* path, size_t* size) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0) {
    fprintf(stderr, "plain_compare: %s: %s\n", path, strerror(errno));
    return NULL;
  }
  char* data = malloc((size_t)st.st_size + 1);
  const ssize_t n = data ? ReadFull(fd, data, (size_t)st.st_size) : -1;
  close(fd);
  if (n != st.st_size) {
    fprintf(stderr, "plain_compare: %s: could not be read whole\n", path);
    free(data);
    return NULL;
  }
  *size = (size_t)n;
  return data;
}

int main(int argc, char** argv) {
  if (argc != 3 || atoi(argv[2]) < 1) {
    fprintf(stderr, "usage: plain_compare PAIRS PROCESSES\n");
    return 2;
  }
  const int processes = atoi(argv[2]);
  size_t size = 0;
  char* data = ReadWhole(argv[1], &size);
  if (data == NULL)
    return 2;
  size_t fields = 0;
  for (size_t i = 0; i < size; ++i)
    fields += data[i] == '\0';
  if (fields == 0 || fields % 2 != 0) {
    fprintf(stderr, "plain_compare: %s: not pairs of NUL-ended paths\n", argv[1]);
    return 2;
  }
  char** paths = malloc(fields * sizeof(char*));
  if (paths == NULL)
    return 2;
  for (size_t i = 0, field = 0, start = 0; i < size; ++i) {
    if (data[i] == '\0') {
      paths[field++] = data + start;
      start = i + 1;
    }
  }
  const size_t rows = fields / 2;

  /* Each run sends its counts back through a pipe of its own. */
  int(*pipes)[2] = malloc((size_t)processes * sizeof *pipes);
  pid_t* children = malloc((size_t)processes * sizeof(pid_t));
  if (pipes == NULL || children == NULL)
    return 2;
  const double start = Now();
  for (int p = 0; p < processes; ++p) {
    if (pipe(pipes[p]) != 0) {
      perror("plain_compare: pipe");
      return 2;
    }
    children[p] = fork();
    if (children[p] < 0) {
      perror("plain_compare: fork");
      return 2;
    }
    if (children[p] == 0) {
      close(pipes[p][0]);
      const struct Counts counts =
          CompareRun(paths, rows * (size_t)p / (size_t)processes, rows * (size_t)(p + 1) / (size_t)processes);
      const ssize_t sent = write(pipes[p][1], &counts, sizeof counts);
      _exit(sent == (ssize_t)sizeof counts ? 0 : 1);
    }
    close(pipes[p][1]);
  }
  struct Counts total = {0, 0, 0};
  int lost = 0;
  for (int p = 0; p < processes; ++p) {
    int status = 0;
    struct Counts counts;
    if (read(pipes[p][0], &counts, sizeof counts) == (ssize_t)sizeof counts) {
      total.Equal += counts.Equal;
      total.Different += counts.Different;
      total.Failed += counts.Failed;
    } else {
      lost = 1;
    }
    close(pipes[p][0]);
    if (waitpid(children[p], &status, 0) != children[p] || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      lost = 1;
  }
  const double seconds = Now() - start;
  if (lost) {
    fprintf(stderr, "plain_compare: a run did not report its counts\n");
    return 2;
  }
  printf("seconds=%.6f rows=%zu equal=%zu different=%zu failed=%zu\n", seconds, rows, total.Equal,
         total.Different, total.Failed);
  return total.Equal == rows ? 0 : 1;
}
