// Child processes: the shell stand-in, programs run from an open file with their output kept,
// and the detached opener.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/CodePage.h"

namespace tessaly::platform {

// Single-quotes a text for /bin/sh so that it stays one word whatever it holds.
std::string ShellQuote(std::string_view text);

// Shell text that runs as it stands (a driver's install arguments, a pnputil command line) with
// every run of non-ASCII characters quoted, so that each character reaches the program whole: the
// shell reads bytes, and in a double-byte code page such as GBK a character's second byte may
// be '|', '`' or '\'. The ASCII keeps its meaning: blanks, operators, and the text's own
// quotes and backslashes, which are followed so that a run is quoted the way its place needs.
// Where no quoting keeps the words the text means, the text is refused (nullopt) and must not
// run: a run anywhere after the start of a command substitution, backquotes, $[…], a ${…} other
// than a bare ${name}, "((", a here-document, a comment or a $'…' (which bash and dash read
// apart); a run in the tilde prefix of a word that starts with an unquoted '~' (bash expands
// "~:" there, dash does not, and quoting stops bash).
std::optional<std::string> QuoteNonAsciiRuns(std::string_view shellText, CodePage page = CodePage::Ansi);

// The words of an argument text, for a program started without a shell: blanks (space, tab)
// separate words, double quotes group (inside them a doubled quote stands for one quote, and an
// unclosed group runs to the end), and nothing else is special. Read character by character in
// `page`, so a trail byte of a double-byte character is never taken for a blank or a quote.
std::vector<std::string> SplitWords(std::string_view text, CodePage page = CodePage::Ansi);

// True when every byte of the text belongs to a valid character of `page` and none is zero.
bool IsValidText(std::string_view text, CodePage page = CodePage::Ansi);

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

  // Runs the program open on `programFd` with `argv`, no shell and no path involved, so the
  // file that runs is the one the descriptor holds whatever its name now names (a script with
  // an interpreter line runs too; it gets the descriptor as /dev/fd/N for its name). Standard
  // input is /dev/null, output and errors go to `outputFd` (/dev/null when negative), and no
  // other descriptor of ours reaches it. When nothing could be started, `error` holds why.
  [[nodiscard]] static std::optional<ProcessGroupChild> StartOpenProgram(int programFd,
                                                                         const std::vector<std::string>& argv,
                                                                         int outputFd, int& error);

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

// A log file that keeps the last `limit` bytes appended to it, behind a head that is always kept.
// The file is trimmed when the tail has grown to twice the limit and once more at Finish, so it
// never holds more than head + 2 * limit bytes. Not thread-safe: one writer.
class BoundedLog {
 public:
  // Creates or empties `path` (mode 0600) and writes `head`; false when the file cannot be made.
  [[nodiscard]] bool Open(const std::string& path, std::size_t limit, std::string_view head);
  void Append(std::string_view bytes);
  // Cuts the tail to the limit and closes the file.
  void Finish();
  bool IsOpen() const { return fd_ >= 0; }
  BoundedLog() = default;
  BoundedLog(const BoundedLog&) = delete;
  BoundedLog& operator=(const BoundedLog&) = delete;
  ~BoundedLog() { Finish(); }

 private:
  void Trim();
  int fd_ = -1;
  std::size_t limit_ = 0;
  std::size_t headBytes_ = 0;
  std::size_t tailBytes_ = 0;
};

// True while a process of the group lives (zombies waiting for a parent to reap them do not
// count): read from /proc.
bool GroupHasLiveMembers(pid_t group);

// Starts a program with its arguments, no shell involved, and does not wait for it: the
// program is re-parented, so it never becomes a zombie of ours. Its standard handles are
// /dev/null. False when it is not found or could not be forked.
bool SpawnDetached(const std::vector<std::string>& argv);

}  // namespace tessaly::platform
