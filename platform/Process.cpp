#include "platform/Process.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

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

// Outside quotes these end a word, so that a '#' or '~' after them starts one.
bool EndsWord(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' || c == ')' || c == '<' ||
         c == '>';
}

bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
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

// Walks the text character by character as the shell reads it: quotes, escapes, the '$' before
// a run, and the places where no quoting of a run keeps the words the text means. From an
// expansion with a body (`…`, $(…), $[…], ${…} but a bare ${name}), an arithmetic command, a
// here-document, a comment or a $'…' on, the text is passed on only when it is ASCII to its end.
class RunQuoter {
 public:
  explicit RunQuoter(std::vector<std::string_view> characters) : characters_(std::move(characters)) {}

  std::optional<std::string> Quote() {
    out_.reserve(characters_.size() + 16);
    for (std::size_t i = 0; i < characters_.size();) {
      if (opaque_) {
        if (!IsAscii(characters_[i])) return std::nullopt;
        out_ += characters_[i++];
      } else if (!IsAscii(characters_[i]) || EscapesARun(i)) {
        if (!QuoteRun(i)) return std::nullopt;
      } else {
        Take(i);
      }
    }
    return std::move(out_);
  }

 private:
  bool Is(std::size_t i, char c) const { return i < characters_.size() && characters_[i] == std::string_view(&c, 1); }
  // The character at or after i, past the backslash-newline pairs that the shell removes.
  std::size_t Significant(std::size_t i) const {
    while (Is(i, '\\') && Is(i + 1, '\n')) i += 2;
    return i;
  }
  bool EscapesARun(std::size_t i) const {
    return quoting_ != Quoting::Single && Is(i, '\\') && i + 1 < characters_.size() && !IsAscii(characters_[i + 1]);
  }
  void Emit(char c) {
    out_.push_back(c);
    dollarAt_.reset();
    wordStart_ = false;
  }

  // One ASCII character at i, or an escape pair of two, or a bare ${name}.
  void Take(std::size_t& i) {
    const char c = characters_[i][0];
    if (quoting_ == Quoting::Single) {
      out_.push_back(c);
      if (c == '\'') quoting_ = Quoting::None;
      ++i;
      return;
    }
    if (c == '\\' && Is(i + 1, '\n')) {
      // Removed by the shell: whatever stood before goes on after it.
      out_ += "\\\n";
      i += 2;
      return;
    }
    if (c == '\\' && i + 1 < characters_.size()) {
      Emit(c);
      out_ += characters_[i + 1];
      tilde_ = false;
      i += 2;
      return;
    }
    if (c == '`') opaque_ = true;
    if (c == '$') {
      const std::size_t next = Significant(i + 1);
      if (Is(next, '(') || Is(next, '[')) opaque_ = true;
      if (Is(next, '{')) {
        std::size_t end = next + 1;
        while (end < characters_.size() && IsAscii(characters_[end]) && IsNameChar(characters_[end][0])) ++end;
        if (end == next + 1 || !Is(end, '}')) {
          opaque_ = true;
        } else {
          // A bare ${name} holds no quoting of its own.
          for (; i <= end; ++i) out_ += characters_[i];
          dollarAt_.reset();
          wordStart_ = false;
          return;
        }
      }
    }
    if (quoting_ == Quoting::None) {
      const std::size_t next = Significant(i + 1);
      // bash reads $'…' with escapes, where "\'" does not end it, and byte by byte, where a
      // trail byte may be a backslash: from there on bash and dash may part ways.
      if ((c == '#' && wordStart_) || (c == '<' && Is(next, '<')) || (c == '(' && Is(next, '(')) ||
          (c == '\'' && dollarAt_))
        opaque_ = true;
      if (c == '~' && wordStart_) tilde_ = true;
      else if (c == '/' || c == '\'' || c == '"' || EndsWord(c)) tilde_ = false;
    }
    const bool afterBareDollar = dollarAt_.has_value();
    const bool startsWord = quoting_ == Quoting::None && EndsWord(c);
    Emit(c);
    wordStart_ = startsWord;
    if (quoting_ == Quoting::None && c == '$' && !afterBareDollar) dollarAt_ = out_.size() - 1;  // not the second of "$$"
    switch (quoting_) {
      case Quoting::None:
        if (c == '\'') quoting_ = Quoting::Single;
        if (c == '"') quoting_ = Quoting::Double;
        break;
      case Quoting::Double:
        if (c == '"') quoting_ = Quoting::None;
        break;
      case Quoting::Single:
        break;
    }
    ++i;
  }

  // The run of non-ASCII characters at i (after a backslash there); false when it stands
  // where no quoting keeps the words the text means.
  bool QuoteRun(std::size_t& i) {
    // A quoted character in a tilde prefix stops bash expanding "~:", which dash never does.
    if (quoting_ == Quoting::None && tilde_) return false;
    std::string run;
    if (Is(i, '\\')) {
      // Unquoted, the backslash makes the character literal, which the quoting of the run does
      // in its place; in double quotes it is a literal backslash.
      if (quoting_ == Quoting::Double) run.push_back('\\');
      ++i;
    }
    if (dollarAt_) {
      // Before a character that starts no name the '$' is literal, and stays so quoted; left
      // outside, the run's quote would turn it into $'…'.
      out_.erase(*dollarAt_, 1);
      run.insert(run.begin(), '$');
    }
    while (i < characters_.size() && !IsAscii(characters_[i])) run += characters_[i++];
    AppendRun(out_, run, quoting_);
    dollarAt_.reset();
    wordStart_ = false;
    return true;
  }

  const std::vector<std::string_view> characters_;
  std::string out_;
  Quoting quoting_ = Quoting::None;
  bool wordStart_ = true;   // unquoted, and the next character begins a word
  bool tilde_ = false;      // inside the tilde prefix of a word that starts with an unquoted '~'
  bool opaque_ = false;     // past a place where runs cannot be quoted
  std::optional<std::size_t> dollarAt_;  // where an unquoted '$' that may precede a run was written
};

bool GroupExists(pid_t group) { return kill(-group, 0) == 0 || errno == EPERM; }

bool IsBlank(std::string_view character) { return character == " " || character == "\t"; }

// A program whose file starts with "#!" is read by its interpreter through /dev/fd/N, so its
// descriptor must stay open across the exec.
bool StartsWithInterpreterLine(int fd) {
  char head[2] = {};
  ssize_t got = -1;
  do {
    got = pread(fd, head, sizeof(head), 0);
  } while (got < 0 && errno == EINTR);
  return got == 2 && head[0] == '#' && head[1] == '!';
}

bool WriteAllAt(int fd, const char* data, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t put = pwrite(fd, data, size, at);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
    at += put;
  }
  return true;
}

bool ReadAllAt(int fd, char* data, std::size_t size, off_t at) {
  while (size > 0) {
    const ssize_t got = pread(fd, data, size, at);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    data += got;
    size -= static_cast<std::size_t>(got);
    at += got;
  }
  return true;
}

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

std::optional<std::string> QuoteNonAsciiRuns(std::string_view shellText, CodePage page) {
  const bool allAscii = std::all_of(shellText.begin(), shellText.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (allAscii) return std::string(shellText);
  return RunQuoter(SplitCharacters(shellText, page)).Quote();
}

std::vector<std::string> SplitWords(std::string_view text, CodePage page) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;  // an empty pair of quotes makes a word too
  bool quoted = false;
  const auto characters = SplitCharacters(text, page);
  for (std::size_t i = 0; i < characters.size(); ++i) {
    const std::string_view c = characters[i];
    if (c == "\"") {
      inWord = true;
      if (quoted && i + 1 < characters.size() && characters[i + 1] == "\"") {
        word.push_back('"');
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (!quoted && IsBlank(c)) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

bool IsValidText(std::string_view text, CodePage page) {
  if (text.find('\0') != std::string_view::npos) return false;
  const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // A bad sequence comes back replaced (U+FFFD, or '?' in a code page without it).
  return ascii || Recode(text, page, page) == text;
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

std::optional<ProcessGroupChild> ProcessGroupChild::StartOpenProgram(int programFd,
                                                                    const std::vector<std::string>& argv,
                                                                    int outputFd, int& error) {
  error = 0;
  if (programFd < 0 || argv.empty()) {
    error = EINVAL;
    return std::nullopt;
  }
  // Everything the child needs is made before fork: between fork and exec only
  // async-signal-safe calls are allowed in a threaded process.
  auto ptrs = ArgvPointers(argv);
  const bool script = StartsWithInterpreterLine(programFd);
  const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (devNull < 0) {
    error = errno;
    return std::nullopt;
  }
  // Closed by a successful exec; otherwise the child writes its errno into it.
  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) {
    error = errno;
    ::close(devNull);
    return std::nullopt;
  }
  const int output = outputFd >= 0 ? outputFd : devNull;
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Above the standard handles, so that none of the three overwrites it.
    const int program = fcntl(programFd, F_DUPFD_CLOEXEC, 3);
    if (program >= 0 && dup2(devNull, STDIN_FILENO) >= 0 && dup2(output, STDOUT_FILENO) >= 0 &&
        dup2(output, STDERR_FILENO) >= 0) {
      close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
      if (!script || fcntl(program, F_SETFD, 0) == 0) fexecve(program, ptrs.data(), environ);
    }
    const int why = errno;
    (void)!write(status[1], &why, sizeof(why));
    _exit(127);
  }
  const int forkError = errno;
  ::close(status[1]);
  ::close(devNull);
  if (pid < 0) {
    ::close(status[0]);
    error = forkError;
    return std::nullopt;
  }
  int why = 0;
  ssize_t got = -1;
  do {
    got = read(status[0], &why, sizeof(why));
  } while (got < 0 && errno == EINTR);
  ::close(status[0]);
  if (got == static_cast<ssize_t>(sizeof(why))) {
    int ignored = 0;
    while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
    }
    error = why != 0 ? why : ENOEXEC;
    return std::nullopt;
  }
  return ProcessGroupChild(pid);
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

bool GroupHasLiveMembers(pid_t group) {
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::ifstream in(it->path() / "stat");
    std::string stat;
    std::getline(in, stat);
    // "pid (name) state ppid pgrp …", where the name may hold anything but ends at the last ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(stat.substr(close + 1));
    char state = 0;
    long parent = 0;
    long pgrp = 0;
    if (fields >> state >> parent >> pgrp && pgrp == group && state != 'Z' && state != 'X') return true;
  }
  return false;
}

bool BoundedLog::Open(const std::string& path, std::size_t limit, std::string_view head) {
  Finish();
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) return false;
  limit_ = limit;
  tailBytes_ = 0;
  headBytes_ = WriteAllAt(fd_, head.data(), head.size(), 0) ? head.size() : 0;
  return true;
}

void BoundedLog::Append(std::string_view bytes) {
  if (fd_ < 0 || bytes.empty()) return;
  // A full disk loses the output, never the install.
  if (!WriteAllAt(fd_, bytes.data(), bytes.size(), static_cast<off_t>(headBytes_ + tailBytes_))) return;
  tailBytes_ += bytes.size();
  if (tailBytes_ >= 2 * limit_) Trim();
}

void BoundedLog::Trim() {
  if (tailBytes_ <= limit_) return;
  std::vector<char> kept(limit_);
  const auto from = static_cast<off_t>(headBytes_ + tailBytes_ - limit_);
  if (limit_ > 0 && (!ReadAllAt(fd_, kept.data(), limit_, from) ||
                     !WriteAllAt(fd_, kept.data(), limit_, static_cast<off_t>(headBytes_))))
    return;
  if (ftruncate(fd_, static_cast<off_t>(headBytes_ + limit_)) != 0) return;
  tailBytes_ = limit_;
}

void BoundedLog::Finish() {
  if (fd_ < 0) return;
  Trim();
  ::close(fd_);
  fd_ = -1;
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
