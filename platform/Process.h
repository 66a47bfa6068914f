// Child processes: the command processor stand-in and the detached opener.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"

namespace tessaly::platform {

// Single-quotes a text for /bin/sh so that it stays one word whatever it holds.
std::string ShellQuote(std::string_view text);

// Shell text that runs as it stands (installer arguments, a pnputil command line) with every
// run of non-ASCII characters quoted, so that each character reaches the program whole: the
// shell reads bytes, and in a double-byte code page such as GBK a character's second byte may
// be '|', '`' or '\'. The ASCII keeps its meaning: blanks, operators, and the text's own
// quotes and backslashes, which are followed so that a run is quoted the way its place needs.
// Where no quoting keeps the words the text means, the text is refused (nullopt) and must not
// run: a run anywhere after the start of a command substitution, backquotes, $[…], a ${…} other
// than a bare ${name}, "((", a here-document, a comment or a $'…' (which bash and dash read
// apart); a run in the tilde prefix of a word that starts with an unquoted '~' (bash expands
// "~:" there, dash does not, and quoting stops bash).
std::optional<std::string> QuoteNonAsciiRuns(std::string_view shellText, CodePage page = CodePage::Ansi);

// Full path of an executable found on PATH (or the name itself when it holds a '/'); empty if none.
std::string FindProgram(std::string_view name);

// A child started in a process group of its own, so the whole tree can be ended at once.
// The object does not own the child: Wait reaps it exactly once.
class ProcessGroupChild {
 public:
  // Runs `/bin/sh -c command` with the standard handles inherited.
  [[nodiscard]] static std::optional<ProcessGroupChild> StartShell(const std::string& command);
  // Runs argv[0] (looked up on PATH) with the given arguments, no shell involved.
  [[nodiscard]] static std::optional<ProcessGroupChild> Start(const std::vector<std::string>& argv);

  pid_t pid() const { return pid_; }
  // Waits for the child; returns its exit code, or 128 + signal when a signal ended it.
  int Wait();

 private:
  explicit ProcessGroupChild(pid_t pid) : pid_(pid) {}
  pid_t pid_;
};

// Ends a process group: TERM, then KILL once `grace` has passed. Safe to call for a group
// that has already gone.
void EndProcessGroup(pid_t group, std::chrono::milliseconds grace);

// Starts a program with its arguments, no shell involved, and does not wait for it: the
// program is re-parented, so it never becomes a zombie of ours. Its standard handles are
// /dev/null. False when it is not found or could not be forked.
bool SpawnDetached(const std::vector<std::string>& argv);

}  // namespace tessaly::platform
