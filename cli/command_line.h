#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace vostrelund::ctl {

// What the command line asked for, before anything is sent.
struct Command {
  enum class Kind { Request, Help, Version, Usage };
  Kind What = Kind::Request;
  std::string Error;   // Usage: what was wrong, one line
  std::string Socket;  // empty: the default place
  std::string Verb;
  std::vector<std::string> Args;     // paths already absolute
  std::vector<std::string> Program;  // deploy: the command and its arguments
  bool Json = false;
  bool Follow = false;
  std::optional<long> ForSeconds;
};

// The longest pause the guard is asked for: a forgotten pause must end on its own within a week.
inline constexpr long kMaxPauseSeconds = 7 * 24 * 3600;

// "30s", "10m", "2h", "1d" or plain seconds, 1 s to 7 days; nothing for anything else.
std::optional<long> ParseDuration(std::string_view text);

// `cwd` is the working folder relative paths are joined to (empty when it could not be told: a relative
// path is then a usage error of its own).
Command ParseCommandLine(const std::vector<std::string>& argv, const std::string& cwd);

// The first request line of `command` (deploy: deploy-begin), every path and text through EncodeBytes.
nlohmann::json MakeRequest(const Command& command, const std::string& cwd);

// The socket to connect to: --socket, else $RUNTIME_DIRECTORY's, else the default runtime folder's.
std::string SocketPath(const Command& command);

// A reply's text made safe for a terminal: control characters but newline and tab become "\xNN".
std::string Printable(std::string_view text);

std::string HelpText();
std::string VersionText();

}  // namespace vostrelund::ctl
