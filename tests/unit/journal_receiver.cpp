/*
 * Catches journal entries for tests: BindPrivateJournal enters a private mount namespace, hides
 * /run/systemd under a tmpfs and binds a datagram socket at the journal's path; ReceiveUntilExit
 * then polls that socket and hands each datagram to Drain, which decodes it with
 * DecodeJournalEntry. FormatJournalRecords and ParseJournalRecords turn records into an escaped
 * text form and back, so they can cross a file or a pipe. CaptureJournal puts all of this in a
 * forked helper, which forks the body only after binding so the body inherits the namespace, and
 * which reports a header, an empty line and the records through a pipe.
 */
#include "unit/journal_receiver.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "daemon/control_protocol.h"

namespace vostrelund::testing {

namespace {

std::string Why(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// A single write with no retry loop, so a short write counts as failure; the /proc map files below
// each take their contents in one write.
bool WriteText(const char* path, const std::string& text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && written;
}

// The namespaces: a mount namespace as root; without root, a user namespace that maps the caller to root
// in it, which may then mount a tmpfs of its own.
bool EnterNamespaces(std::string& why) {
  // Tried first alone, which succeeds with mount privilege; errno is kept because later calls
  // overwrite it, and both reasons go into `why`.
  if (::unshare(CLONE_NEWNS) == 0)
    return true;
  const int asRoot = errno;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    why = Why("unshare(CLONE_NEWNS)", asRoot) + "; " + Why("unshare(CLONE_NEWUSER | CLONE_NEWNS)", errno);
    return false;
  }
  // An unprivileged process must deny setgroups before it may write gid_map. Each map holds one
  // line, e.g. "0 1000 1" for uid 1000, making the caller root inside the namespace so it may
  // mount.
  if (!WriteText("/proc/self/setgroups", "deny") ||
      !WriteText("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
      !WriteText("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
    why = Why("mapping the user namespace", errno);
    return false;
  }
  return true;
}

bool IsFolder(const char* path) {
  struct stat st {};
  // lstat, so a symlink at /run/systemd is not a folder, and the tmpfs then goes on /run instead.
  return ::lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ReadMemfd(int fd, bool& ok) {
  std::string data;
  struct stat st {};
  ok = ::fstat(fd, &st) == 0;
  if (!ok)
    return data;
  // The size comes from fstat, and pread reads from offset 0 whatever the descriptor's position;
  // an early end of file sets `ok` false. An empty memfd gives an empty string with `ok` true.
  data.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::pread(fd, data.data() + done, data.size() - done, static_cast<off_t>(done));
    if (n <= 0) {
      ok = false;
      return data;
    }
    done += static_cast<size_t>(n);
  }
  return data;
}

// Everything waiting at the socket, without blocking.
void Drain(int socket, std::vector<JournalRecord>& records, size_t& malformed, size_t* passedAsFiles) {
  for (;;) {
    // The datagram's whole length, whatever the buffer: MSG_TRUNC makes recv say it.
    const ssize_t size = ::recv(socket, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
    if (size < 0) {
      if (errno == EINTR)
        continue;
      return;  // EAGAIN: nothing more for now
    }
    std::string data(static_cast<size_t>(size), '\0');
    iovec vector{data.data(), data.size()};
    // Room for 16 descriptors; a datagram carrying more sets MSG_CTRUNC and is counted as
    // malformed.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
    msghdr message{};
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    // MSG_CMSG_CLOEXEC keeps received descriptors out of any later exec.
    const ssize_t got = ::recvmsg(socket, &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
    if (got < 0) {
      if (errno == EINTR)
        continue;
      return;
    }
    data.resize(static_cast<size_t>(got));
    // An entry too big for a datagram comes as an empty datagram carrying a sealed memfd that holds it.
    std::vector<int> descriptors;
    for (cmsghdr* c = CMSG_FIRSTHDR(&message); c != nullptr; c = CMSG_NXTHDR(&message, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
        // For one descriptor cmsg_len is CMSG_LEN(4), so (CMSG_LEN(4) - CMSG_LEN(0)) / 4 = 1.
        const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
          int fd;
          std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
          descriptors.push_back(fd);
        }
      }
    }
    bool ok = (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
    // Only one descriptor with an empty payload is the memfd form; any other datagram bearing
    // descriptors is malformed. Every descriptor is closed either way.
    if (descriptors.size() == 1 && data.empty()) {
      data = ReadMemfd(descriptors.front(), ok);
      if (passedAsFiles != nullptr)
        ++*passedAsFiles;
    } else if (!descriptors.empty())
      ok = false;
    for (const int fd : descriptors)
      ::close(fd);
    std::optional<JournalRecord> record = ok ? DecodeJournalEntry(data) : std::nullopt;
    // A record without fields counts as malformed, so an empty datagram with no memfd does too.
    if (record && !record->Fields.empty())
      records.push_back(std::move(*record));
    else
      ++malformed;
  }
}

}  // namespace

std::optional<std::string> JournalRecord::Find(std::string_view name) const {
  // A linear scan; repeated names are all kept in Fields, and the first one wins.
  for (const auto& [key, value] : Fields) {
    if (key == name)
      return value;
  }
  return std::nullopt;
}

std::optional<JournalRecord> DecodeJournalEntry(std::string_view data) {
  JournalRecord record;
  size_t at = 0;
  while (at < data.size()) {
    const size_t end = data.find('\n', at);
    if (end == std::string_view::npos)
      return std::nullopt;  // every field ends with a newline
    const std::string_view line = data.substr(at, end - at);
    at = end + 1;
    const size_t equals = line.find('=');
    // The key ends at the first '=' and the value keeps any later ones: "A=b=c\n" gives key "A"
    // and value "b=c".
    if (equals != std::string_view::npos) {
      record.Fields.emplace_back(line.substr(0, equals), line.substr(equals + 1));
      continue;
    }
    // A line without '=' names a binary field, so the 8 length bytes must follow.
    if (line.empty() || data.size() - at < 8)
      return std::nullopt;
    uint64_t length = 0;
    // Little-endian: byte 7 is shifted in first, so bytes 05 00 00 00 00 00 00 00 give 5.
    for (int i = 7; i >= 0; --i)
      length = length << 8 | static_cast<unsigned char>(data[at + static_cast<size_t>(i)]);
    at += 8;
    // Using >= leaves room for the closing newline: with 6 bytes left and length 5, data[at + 5]
    // must be '\n'.
    if (length >= data.size() - at || data[at + length] != '\n')
      return std::nullopt;
    record.Fields.emplace_back(line, data.substr(at, length));
    at += length + 1;
  }
  return record;
}

// Each record becomes its lines followed by one empty line, so a record without fields becomes a
// lone empty line.
std::string FormatJournalRecords(const std::vector<JournalRecord>& records) {
  std::string text;
  for (const JournalRecord& record : records) {
    for (const auto& [key, value] : record.Fields)
      text += EncodeBytes(key) + '=' + EncodeBytes(value) + '\n';
    text += '\n';
  }
  return text;
}

std::optional<std::vector<JournalRecord>> ParseJournalRecords(std::string_view text) {
  std::vector<JournalRecord> records;
  JournalRecord record;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    // Text that does not end in a newline is rejected.
    if (end == std::string_view::npos)
      return std::nullopt;
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // An empty line closes the record even when it has no fields, so every block
    // FormatJournalRecords writes reads back as one record.
    if (line.empty()) {
      records.push_back(std::move(record));
      record = JournalRecord();
      continue;
    }
    // Each line is split at its first '=', and both halves must decode.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos)
      return std::nullopt;
    std::optional<std::string> key = DecodeBytes(line.substr(0, equals));
    std::optional<std::string> value = DecodeBytes(line.substr(equals + 1));
    if (!key || !value)
      return std::nullopt;
    record.Fields.emplace_back(std::move(*key), std::move(*value));
  }
  if (!record.Fields.empty())
    return std::nullopt;  // a block without its closing empty line: the file was cut short
  return records;
}

int BindPrivateJournal(std::string& why) {
  if (!EnterNamespaces(why))
    return -1;
  // First of all: no mount of ours may propagate back to the host's namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    why = Why("making the mounts private", errno);
    return -1;
  }
  // Hiding only /run/systemd leaves the rest of /run visible; without it the tmpfs covers /run and
  // /run/systemd is made inside it.
  const bool haveSystemd = IsFolder("/run/systemd");
  const char* mountPoint = haveSystemd ? "/run/systemd" : "/run";
  if (::mount("tmpfs", mountPoint, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=16m") != 0) {
    why = Why(std::string("mounting a tmpfs on ") + mountPoint, errno);
    return -1;
  }
  // Short-circuit: /run/systemd is made only when the tmpfs went on /run.
  if ((!haveSystemd && ::mkdir("/run/systemd", 0755) != 0) || ::mkdir("/run/systemd/journal", 0755) != 0) {
    why = Why("creating /run/systemd/journal", errno);
    return -1;
  }
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = Why("socket", errno);
    return -1;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, kJournalSocketPath);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    why = Why(std::string("bind ") + kJournalSocketPath, errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

int ReceiveUntilExit(int socket, pid_t child, std::vector<JournalRecord>& records, size_t& malformed,
                     size_t* passedAsFiles) {
  // The 50 ms poll bounds how late the child's end is noticed when nothing arrives; the socket is
  // drained on each round.
  for (;;) {
    pollfd wait{socket, POLLIN, 0};
    ::poll(&wait, 1, 50);  // EINTR (a signal to forward) just goes round again
    Drain(socket, records, malformed, passedAsFiles);
    int status = 0;
    const pid_t ended = ::waitpid(child, &status, WNOHANG);
    if (ended == child) {
      // Whatever it sent is queued by now: a datagram socket takes a message or blocks the sender.
      Drain(socket, records, malformed, passedAsFiles);
      return status;
    }
    // waitpid returns 0 while the child still runs, and the loop goes on.
    if (ended < 0 && errno != EINTR)
      return -1;
  }
}

CapturedJournal CaptureJournal(const std::function<int()>& body) {
  CapturedJournal captured;
  int channel[2];
  if (::pipe2(channel, O_CLOEXEC) != 0) {
    captured.Why = Why("pipe", errno);
    return captured;
  }
  const pid_t helper = ::fork();
  if (helper < 0) {
    captured.Why = Why("fork", errno);
    ::close(channel[0]);
    ::close(channel[1]);
    return captured;
  }
  if (helper == 0) {
    // The helper's namespace is the only one changed; the test process keeps the host's.
    ::close(channel[0]);
    std::string why;
    std::string report;
    const int socket = BindPrivateJournal(why);
    if (socket < 0) {
      report = "unavailable " + EncodeBytes(why) + "\n\n";
    } else {
      // Forked after binding, so the child shares the private namespace; it closes its copy of the
      // socket, which only the helper reads.
      const pid_t child = ::fork();
      if (child == 0) {
        ::close(socket);
        const int code = body();
        // _exit skips stdio flushing, so the body's buffered output is flushed here.
        std::fflush(nullptr);
        ::_exit(code);
      }
      std::vector<JournalRecord> records;
      size_t malformed = 0, passedAsFiles = 0;
      const int status = child < 0 ? -1 : ReceiveUntilExit(socket, child, records, malformed, &passedAsFiles);
      // A failed fork or wait gives -1; a kill by signal 9 gives 137.
      const int code = status < 0            ? -1
                       : WIFEXITED(status)   ? WEXITSTATUS(status)
                       : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                             : -1;
      // For example "exit 0\nmalformed 0\npassed 1\n\n", then the record blocks.
      report = "exit " + std::to_string(code) + "\nmalformed " + std::to_string(malformed) + "\npassed " +
               std::to_string(passedAsFiles) + "\n\n" + FormatJournalRecords(records);
    }
    for (size_t done = 0; done < report.size();) {
      const ssize_t n = ::write(channel[1], report.data() + done, report.size() - done);
      // A failed write makes the helper exit 1, which the caller reads as a failed receiver.
      if (n <= 0)
        ::_exit(1);
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string report;
  char buffer[65536];
  // Read to EOF before waiting: the helper can block on a full pipe, and EOF arrives only because
  // this process closed its write end above.
  for (;;) {
    const ssize_t n = ::read(channel[0], buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    report.append(buffer, static_cast<size_t>(n));
  }
  ::close(channel[0]);
  int status = 0;
  while (::waitpid(helper, &status, 0) < 0 && errno == EINTR) {
  }
  const size_t headerEnd = report.find("\n\n");
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || headerEnd == std::string::npos) {
    captured.Why = "the receiving process failed";
    return captured;
  }
  // The header keeps its last newline.
  const std::string header = report.substr(0, headerEnd + 1);
  if (header.rfind("unavailable ", 0) == 0) {
    captured.Refused = true;
    // Drops the 12 characters of "unavailable " and the closing newline; when they do not decode,
    // the raw header stands.
    captured.Why = DecodeBytes(header.substr(12, header.size() - 13)).value_or(header);
    return captured;
  }
  std::optional<std::vector<JournalRecord>> records = ParseJournalRecords(report.substr(headerEnd + 2));
  // All three header numbers must parse, as must the records after the empty line.
  if (std::sscanf(header.c_str(), "exit %d\nmalformed %zu\npassed %zu", &captured.ExitCode,
                  &captured.Malformed, &captured.PassedAsFiles) != 3 ||
      !records) {
    captured.Why = "the receiving process's report cannot be read";
    return captured;
  }
  captured.Available = true;
  captured.Records = std::move(*records);
  return captured;
}

}  // namespace vostrelund::testing
