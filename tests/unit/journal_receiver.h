#pragma once

#include <sys/types.h>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The receiving end of the journal's native protocol, for tests: the guard's journal entries are caught
// in a private mount namespace, where a tmpfs hides /run/systemd and a datagram socket stands at the path
// libsystemd sends to. The host's journal (if any) never sees them, and nothing of the host's /run changes.
namespace vostrelund::testing {

inline constexpr char kJournalSocketPath[] = "/run/systemd/journal/socket";

// One journal entry: its fields in the order sent, values as bytes.
struct JournalRecord {
  std::vector<std::pair<std::string, std::string>> Fields;
  // The value of the first field of that name.
  std::optional<std::string> Find(std::string_view name) const;
};

// One entry of the native protocol (a datagram, or the contents of a memfd passed with one): "KEY=VALUE\n"
// lines, and "KEY\n", a 64-bit little-endian length, the bytes and "\n" for a value holding newlines.
// Nothing when it does not follow the protocol.
std::optional<JournalRecord> DecodeJournalEntry(std::string_view data);

// The text form journal_catch writes: each record a block of "KEY=VALUE" lines ended by an empty line,
// keys and values in the control socket's byte-safe form (EncodeBytes), so that each reads back exactly.
std::string FormatJournalRecords(const std::vector<JournalRecord>& records);
std::optional<std::vector<JournalRecord>> ParseJournalRecords(std::string_view text);

// Gives this process a mount namespace of its own (a user namespace too when it is not root), mounts a
// tmpfs on /run/systemd (on /run where there is no /run/systemd) in it, and binds a datagram socket at
// kJournalSocketPath. Returns the socket, or -1 with `why` set when no private namespace may be made: then
// nothing was mounted.
int BindPrivateJournal(std::string& why);

// Takes in every entry sent to `socket` until the process `child` has ended, then what it sent last.
// Returns the child's wait status (or -1 when it cannot be waited for); `malformed` counts datagrams that
// did not follow the protocol, `passedAsFiles` (when given) the entries that came as a memfd.
int ReceiveUntilExit(int socket, pid_t child, std::vector<JournalRecord>& records, size_t& malformed,
                     size_t* passedAsFiles = nullptr);

struct CapturedJournal {
  bool Available = false;  // false: nothing was caught, and `Why` says why
  bool Refused = false;    // the system refused the namespace or the mount (a test skips then)
  std::string Why;
  int ExitCode = -1;  // what `body` returned; 128 + the signal when it was killed
  size_t Malformed = 0;
  size_t PassedAsFiles = 0;  // entries too big for a datagram, passed as a memfd
  std::vector<JournalRecord> Records;
};

// Runs `body` in a child process whose mount namespace has the receiver bound, and returns every entry it
// sent to the journal. The body's return value is its exit code; test assertions inside it do not reach
// the caller, so it should return what it wants checked.
CapturedJournal CaptureJournal(const std::function<int()>& body);

}  // namespace vostrelund::testing
