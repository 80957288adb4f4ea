/*
 * Turns vostrelundctl's arguments into a Command, and a Command into the request sent to the
 * guard. ParseCommandLine reads global options up to the first plain word and looks that word up
 * as the verb in Verbs(). It then sorts the remaining arguments into verb options and words,
 * checks the word count against the verb's VerbShape, and makes path words absolute against cwd.
 * MakeRequest and SocketPath read the parsed Command, and Printable escapes reply text for the
 * terminal. Every rejection comes back as a Usage command carrying one line of error text.
 */
#include "cli/command_line.h"

#include <limits>
#include <map>

#include "daemon/control_protocol.h"

namespace vostrelund::ctl {

namespace {

// How many paths a verb takes: add, remove and accept at least one, backup-now any number.
struct VerbShape {
  bool Paths = false;
  size_t MinArgs = 0;
  size_t MaxArgs = 0;
};

const std::map<std::string, VerbShape, std::less<>>& Verbs() {
  // Verbs left at {} take no words at all, since their MaxArgs is 0; settings takes up to two
  // words that are not paths.
  static const std::map<std::string, VerbShape, std::less<>> verbs = {
      {"status", {}},
      {"add", {true, 1, std::numeric_limits<size_t>::max()}},
      {"remove", {true, 1, std::numeric_limits<size_t>::max()}},
      {"accept", {true, 1, std::numeric_limits<size_t>::max()}},
      {"backup-now", {true, 0, std::numeric_limits<size_t>::max()}},
      {"list", {}},
      {"check", {}},
      {"fix", {}},
      {"ignore", {}},
      {"pause", {}},
      {"resume", {}},
      {"settings", {false, 0, 2}},
      {"log", {}},
      {"deploy", {}},
  };
  return verbs;
}

Command Usage(std::string error) {
  Command command;
  command.What = Command::Kind::Usage;
  command.Error = std::move(error);
  return command;
}

// Texts from the command line go into messages escaped, as file names do.
std::string Quoted(std::string_view text) {
  return "'" + EncodeBytes(text) + "'";
}

}  // namespace

// A trailing s, m, h or d sets the unit and is stripped; the rest must be 1 to 9 decimal digits,
// so signs, spaces and a bare suffix fail. For example "10m" gives 10 × 60 = 600, while "0s" (0)
// and "8d" (691200, above kMaxPauseSeconds) are rejected.
std::optional<long> ParseDuration(std::string_view text) {
  long unit = 1;
  if (!text.empty()) {
    switch (text.back()) {
      case 's':
        unit = 1;
        text.remove_suffix(1);
        break;
      case 'm':
        unit = 60;
        text.remove_suffix(1);
        break;
      case 'h':
        unit = 3600;
        text.remove_suffix(1);
        break;
      case 'd':
        unit = 86400;
        text.remove_suffix(1);
        break;
      default:
        break;
    }
  }
  if (text.empty() || text.size() > 9)  // also keeps the product far from overflowing
    return std::nullopt;
  long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + (c - '0');
  }
  const long seconds = value * unit;
  if (seconds < 1 || seconds > kMaxPauseSeconds)
    return std::nullopt;
  return seconds;
}

Command ParseCommandLine(const std::vector<std::string>& argv, const std::string& cwd) {
  Command command;
  // Index 0 is the program name. Options met before the verb are global, and --help or --version
  // answers at once, whatever follows.
  size_t i = 1;
  for (; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      command.What = Command::Kind::Help;
      return command;
    }
    if (arg == "--version") {
      command.What = Command::Kind::Version;
      return command;
    }
    if (arg == "--json") {
      command.Json = true;
    } else if (arg == "--socket" || arg.starts_with("--socket=")) {
      // The ++i runs only for the two-word form, which then takes the next argument; "--socket="
      // is 9 characters, so substr(9) is the rest.
      if (arg == "--socket" && ++i == argv.size())
        return Usage("--socket needs a path");
      command.Socket = arg == "--socket" ? argv[i] : arg.substr(9);
      if (command.Socket.empty())
        return Usage("--socket needs a path");
    } else if (arg.starts_with("-")) {
      // A lone "-" is also refused here, before the verb.
      return Usage("unknown option " + Quoted(arg));
    } else {
      break;
    }
  }
  if (i == argv.size())
    return Usage("no verb given (see vostrelundctl --help)");
  command.Verb = argv[i++];
  const auto verb = Verbs().find(command.Verb);
  if (verb == Verbs().end())
    return Usage("unknown verb " + Quoted(command.Verb) + " (see vostrelundctl --help)");
  const VerbShape shape = verb->second;
  const std::string& name = command.Verb;

  // Everything after "--" is kept as the program, options included; only global options given
  // before the verb, such as --json, affect a deploy.
  if (name == "deploy") {
    if (i == argv.size() || argv[i] != "--")
      return Usage("deploy: the command must follow '--' (deploy -- COMMAND [ARG...])");
    command.Program.assign(argv.begin() + static_cast<long>(i) + 1, argv.end());
    if (command.Program.empty())
      return Usage("deploy: no command after '--'");
    return command;
  }

  bool options_done = false;
  std::vector<std::string> words;
  for (; i < argv.size(); ++i) {
    const std::string& arg = argv[i];
    // A word is anything after "--", anything not starting with '-', or a lone "-". --json is also
    // taken after the verb, --follow only for log and --for only for pause.
    if (options_done || !arg.starts_with("-") || arg == "-") {
      words.push_back(arg);
    } else if (arg == "--") {
      options_done = true;
    } else if (arg == "--json") {
      command.Json = true;
    } else if (name == "log" && arg == "--follow") {
      command.Follow = true;
    } else if (name == "pause" && (arg == "--for" || arg.starts_with("--for="))) {
      std::string value;
      if (arg == "--for") {
        if (++i == argv.size())
          return Usage("pause: --for needs a duration (30s, 10m, 2h, 1d or seconds)");
        value = argv[i];
      } else {
        // Skips the six characters of "--for=".
        value = arg.substr(6);
      }
      command.ForSeconds = ParseDuration(value);
      if (!command.ForSeconds)
        return Usage("pause: bad duration " + Quoted(value) + " (30s, 10m, 2h, 1d or seconds; 1s to 7d)");
    } else {
      return Usage(name + ": unknown option " + Quoted(arg));
    }
  }
  if (words.size() < shape.MinArgs)
    return Usage(name + (shape.Paths ? ": no path given" : ": missing argument"));
  // words[MaxArgs] is the first surplus word: "settings a b c" names 'c'.
  if (words.size() > shape.MaxArgs)
    return Usage(name + ": unexpected argument " + Quoted(words[shape.MaxArgs]));
  // Non-path verbs keep their words as given. Path verbs refuse empty words and make relative ones
  // absolute: cwd "/srv" with "site/a" gives "/srv/site/a", and cwd "/" gives "/site/a".
  for (const std::string& word : words) {
    if (!shape.Paths) {
      command.Args.push_back(word);
    } else if (word.empty()) {
      return Usage(name + ": empty path");
    } else if (word.front() == '/') {
      command.Args.push_back(word);
    } else if (cwd.empty()) {
      return Usage(name + ": relative path " + Quoted(word) + " but the working folder cannot be told");
    } else {
      // Joined, not resolved: what a link on the way means is the guard's to decide.
      command.Args.push_back(cwd.back() == '/' ? cwd + word : cwd + "/" + word);
    }
  }
  return command;
}

nlohmann::json MakeRequest(const Command& command, const std::string& cwd) {
  nlohmann::json request;
  // A deploy opens as deploy-begin and its Program is not sent; the end goes out as a separate
  // deploy-end request after the command has run.
  request["verb"] = command.Verb == "deploy" ? "deploy-begin" : command.Verb;
  nlohmann::json args = nlohmann::json::array();
  for (const std::string& arg : command.Args)
    args.push_back(EncodeBytes(arg));
  request["args"] = std::move(args);
  request["json"] = command.Json;
  // follow and for appear only when set, and cwd only when it is known.
  if (command.Follow)
    request["follow"] = true;
  if (command.ForSeconds)
    request["for"] = *command.ForSeconds;
  if (!cwd.empty())
    request["cwd"] = EncodeBytes(cwd);
  return request;
}

std::string SocketPath(const Command& command) {
  // --socket wins; otherwise the folder comes from FolderFromEnvironment with RUNTIME_DIRECTORY
  // and the default folder, joined with kControlSocketName.
  if (!command.Socket.empty())
    return command.Socket;
  return FolderFromEnvironment("RUNTIME_DIRECTORY", kDefaultRuntimeFolder) + "/" + kControlSocketName;
}

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // Writes a byte as \x and two upper-case hex digits, high nibble first: 0x1B becomes \x1B.
  const auto escape = [&](unsigned char c) {
    out += "\\x";
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // next is 0 past the end, so a trailing 0xC2 is copied unchanged.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F) {
      escape(c);
    } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      // U+0080..U+009F: the C1 controls, which some terminals obey as escape sequences.
      escape(c);
      escape(next);
      // Both bytes of the pair are consumed: C2 85 becomes \xC2\x85.
      ++i;
    } else {
      // Bytes from 0x80 up pass unchanged unless they start a C1 pair, so other multi-byte UTF-8
      // text is kept as it is.
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string HelpText() {
  return R"(Usage: vostrelundctl [--socket PATH] [--json] VERB [ARGS...]

Drives the server guard vostrelundd through its control socket.

Verbs:
  status                   the guard's state; exits 1 when alerts are pending
  list [--json]            the watched files
  add PATH...              watches files and folder trees (backup copies made at once)
  remove PATH...           stops watching them
  accept PATH...           takes the files as they are now as their new reference
  check                    a check pass now; exits 1 when something differed
  fix                      restores the damaged files from their copies
  ignore                   dismisses the pending alert without fixing
  pause [--for DURATION]   stops checking (30s, 10m, 2h, 1d or seconds; at most 7d)
  resume                   checks again
  backup-now [PATH...]     makes the present files the new reference
  settings [NAME [VALUE]]  shows or changes the settings
  log [--follow]           the guard's log
  deploy -- COMMAND [ARG...]
                           pauses the guard, runs COMMAND, then takes its result

Options:
  --socket PATH   the control socket (default $RUNTIME_DIRECTORY/vostrelund.sock, else
                  /run/vostrelund/vostrelund.sock)
  --json          prints the guard's whole reply as JSON
  --help          this text
  --version       the version

Exit codes: 0 done, 1 alerts pending or something differed, 3 the guard is not running, 64 usage,
65 bad value, 69 unavailable, 74 I/O error, 75 try again, 77 permission denied.
See vostrelundctl(1).
)";
}

std::string VersionText() {
  return std::string("vostrelundctl ") + VOSTRELUND_VERSION + "\n";
}

}  // namespace vostrelund::ctl
