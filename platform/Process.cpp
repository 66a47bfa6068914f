#include "platform/Process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace tessaly::platform {
namespace {

std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
  std::vector<char*> ptrs;
  ptrs.reserve(argv.size() + 1);
  for (const auto& arg : argv) ptrs.push_back(const_cast<char*>(arg.c_str()));
  ptrs.push_back(nullptr);
  return ptrs;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

std::optional<pid_t> SpawnInOwnGroup(const std::string& path, const std::vector<std::string>& argv) {
  posix_spawnattr_t attr;
  if (posix_spawnattr_init(&attr) != 0) return std::nullopt;
  posix_spawnattr_setpgroup(&attr, 0);
  // The child starts with default signal handling, whatever the caller changed.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  auto ptrs = ArgvPointers(argv);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, ptrs.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return std::nullopt;
  return pid;
}

enum class Quoting { None, Single, Double };

bool IsAscii(std::string_view character) {
  return character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80;
}

Quoting After(Quoting quoting, char c) {
  switch (quoting) {
    case Quoting::None: return c == '\'' ? Quoting::Single : c == '"' ? Quoting::Double : Quoting::None;
    case Quoting::Single: return c == '\'' ? Quoting::None : Quoting::Single;
    case Quoting::Double: return c == '"' ? Quoting::None : Quoting::Double;
  }
  return quoting;
}

// Bytes of a non-ASCII run, written so that the shell takes them literally where they stand.
void AppendRun(std::string& out, std::string_view run, Quoting quoting) {
  switch (quoting) {
    case Quoting::None:
      out += ShellQuote(run);
      break;
    case Quoting::Single:
      // Literal already; only a quote byte would end the quoting.
      for (char c : run) {
        if (c == '\'') out += "'\\''";
        else out.push_back(c);
      }
      break;
    case Quoting::Double:
      out += '"' + ShellQuote(run) + '"';
      break;
  }
}

bool GroupExists(pid_t group) { return kill(-group, 0) == 0 || errno == EPERM; }

}  // namespace

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out.push_back(c);
  }
  out.push_back('\'');
  return out;
}

std::string QuoteNonAsciiRuns(std::string_view shellText, CodePage page) {
  const bool allAscii = std::all_of(shellText.begin(), shellText.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (allAscii) return std::string(shellText);

  const auto characters = SplitCharacters(shellText, page);
  std::string out;
  out.reserve(shellText.size() + 16);
  Quoting quoting = Quoting::None;
  // The last byte written is an unquoted '$', which the quote of a run would turn into $'…',
  // where backslashes (a trail byte among them) are escapes.
  bool bareDollar = false;
  for (size_t i = 0; i < characters.size();) {
    std::string run;
    if (IsAscii(characters[i])) {
      const char c = characters[i][0];
      const bool escapes = c == '\\' && quoting != Quoting::Single && i + 1 < characters.size();
      if (!escapes) {
        out.push_back(c);
        // The second '$' of "$$" is the expansion's own.
        bareDollar = c == '$' && quoting == Quoting::None && !bareDollar;
        quoting = After(quoting, c);
        ++i;
        continue;
      }
      if (IsAscii(characters[i + 1])) {
        out.push_back(c);
        out += characters[i + 1];
        bareDollar = false;
        i += 2;
        continue;
      }
      // Before a non-ASCII character: unquoted, the backslash makes the whole character
      // literal, which the quoting of the run does in its place; in double quotes it is a
      // literal backslash.
      if (quoting == Quoting::Double) run.push_back(c);
      ++i;
    }
    if (bareDollar) {
      // Before a character that starts no name the '$' is literal, and stays so quoted.
      out.pop_back();
      run.push_back('$');
      bareDollar = false;
    }
    while (i < characters.size() && !IsAscii(characters[i])) run += characters[i++];
    AppendRun(out, run, quoting);
  }
  return out;
}

std::string FindProgram(std::string_view name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string_view::npos) {
    std::string path(name);
    return IsExecutableFile(path) ? path : std::string();
  }
  const char* pathEnv = std::getenv("PATH");
  std::string_view dirs = pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    std::string candidate = dir.empty() ? std::string(".") : std::string(dir);
    candidate += '/';
    candidate += name;
    if (IsExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return {};
}

std::optional<ProcessGroupChild> ProcessGroupChild::StartShell(const std::string& command) {
  auto pid = SpawnInOwnGroup("/bin/sh", {"sh", "-c", command});
  if (!pid) return std::nullopt;
  return ProcessGroupChild(*pid);
}

std::optional<ProcessGroupChild> ProcessGroupChild::Start(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::nullopt;
  const std::string path = FindProgram(argv.front());
  if (path.empty()) return std::nullopt;
  auto pid = SpawnInOwnGroup(path, argv);
  if (!pid) return std::nullopt;
  return ProcessGroupChild(*pid);
}

int ProcessGroupChild::Wait() {
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

void EndProcessGroup(pid_t group, std::chrono::milliseconds grace) {
  if (group <= 0) return;
  if (kill(-group, SIGTERM) != 0) return;
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!GroupExists(group)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(-group, SIGKILL);
}

bool SpawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  const std::string path = FindProgram(argv.front());
  if (path.empty()) return false;
  // Everything the children need is made before fork: between fork and exec only
  // async-signal-safe calls are allowed in a threaded process.
  auto ptrs = ArgvPointers(argv);
  int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) return false;
  // The middle child exits at once, so the program is re-parented and never our zombie.
  const pid_t middle = fork();
  if (middle < 0) {
    ::close(devNull);
    return false;
  }
  if (middle == 0) {
    setsid();
    const pid_t program = fork();
    if (program == 0) {
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      dup2(devNull, STDIN_FILENO);
      dup2(devNull, STDOUT_FILENO);
      dup2(devNull, STDERR_FILENO);
      execv(path.c_str(), ptrs.data());
      _exit(127);
    }
    _exit(program < 0 ? 1 : 0);
  }
  ::close(devNull);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace tessaly::platform
