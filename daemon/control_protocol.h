#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vostrelund {

// The control socket between vostrelundctl and the daemon: one JSON object per line, a request from the
// client, a reply from the daemon (see the README's "Server guard").

// The socket's name in the runtime folder.
inline constexpr char kControlSocketName[] = "vostrelund.sock";
inline constexpr char kDefaultStateFolder[] = "/var/lib/vostrelund";
inline constexpr char kDefaultRuntimeFolder[] = "/run/vostrelund";
// The group whose members may read the guard's state (status, list, log).
inline constexpr char kReaderGroup[] = "vostrelund";
// A request longer than this is refused unread: a peer must not make the guard hold what it sends.
inline constexpr size_t kMaxRequestBytes = 1 << 20;

// Exit codes, as sysexits.h numbers them, and the command line's own.
enum ExitCode : int {
  kExitOk = 0,
  kExitDiffers = 1,     // status: alerts pending; check: something differed
  kExitNotRunning = 3,  // no daemon answers on the socket
  kExitUsage = 64,
  kExitDataError = 65,
  kExitUnavailable = 69,
  kExitSoftware = 70,
  kExitCannotCreate = 73,
  kExitIoError = 74,
  kExitTryAgain = 75,
  kExitNoPermission = 77,
  kExitConfig = 78,
};

// File names are bytes, not always UTF-8, and JSON strings are UTF-8: valid UTF-8 passes as it is but for
// the backslash (written "\\"); control characters and bytes that are not valid UTF-8 become "\xNN". A
// JSON string then never loses a byte, and printing one never puts a control character on a terminal.
std::string EncodeBytes(std::string_view bytes);
// The bytes again; nothing when the text holds a backslash that is not one of the two escapes.
std::optional<std::string> DecodeBytes(std::string_view text);

// The first of the folders systemd passes in a variable (several are separated by ':'), or the default.
std::string FolderFromEnvironment(const char* variable, const char* fallback);

}  // namespace vostrelund
