// One copy per user: the lock that decides between copies, the count where there is none, and
// the folders the lock and the pictures' fallback live in.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "service/tests/ServiceHarness.h"
#include "shell/InstanceLock.h"
#include "shell/UserFolders.h"
#include "shell/tests/ShellFixture.h"

namespace tessaly::shell_test {
namespace {

class InstanceLockTest : public ::testing::Test {
 protected:
  // The process keeps every lock it took: each run takes its own files.
  void SetUp() override {
    static int runs = 0;
    dir = service::testing::FreshDir("shell-lock-" + std::to_string(++runs));
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// Another process's hold on `file`, through a descriptor of its own.
struct ForeignHold {
  explicit ForeignHold(const fs::path& file) : fd(::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  }
  ~ForeignHold() { ::close(fd); }
  int fd;
};

TEST_F(InstanceLockTest, TheLockDecidesAndTheCountOnlyWithoutOne) {
  const fs::path one = MakeProcRoot(dir / "one", {"/opt/a/Tessaly"});
  const fs::path two = MakeProcRoot(dir / "two", {"/opt/a/Tessaly", "/opt/b/Tessaly"});
  {
    ForeignHold other(dir / "held.lock");
    EXPECT_EQ(TakeInstanceLock(dir / "held.lock"), InstanceLock::HeldElsewhere);
    EXPECT_TRUE(SecondCopyRunning(one, dir / "held.lock")) << "the holder runs, whatever the count";
  }
  // Held from then on by this process; the count sees copies that are still deciding.
  EXPECT_FALSE(SecondCopyRunning(two, dir / "held.lock"));
  EXPECT_EQ(TakeInstanceLock(dir / "held.lock"), InstanceLock::Held);
  std::ofstream(dir / "file") << "in the way";
  EXPECT_EQ(TakeInstanceLock(dir / "file" / "x.lock"), InstanceLock::Unavailable);
  EXPECT_TRUE(SecondCopyRunning(two, dir / "file" / "x.lock"));
  EXPECT_FALSE(SecondCopyRunning(one, dir / "file" / "x.lock"));
  EXPECT_TRUE(SecondCopyRunning(two, {}));
  // Made with its folder, and left to no installer.
  EXPECT_EQ(TakeInstanceLock(dir / "state" / "tessaly" / "instance.lock"), InstanceLock::Held);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "state" / "tessaly" / "instance.lock").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Two processes that ask at the same moment: exactly one holds the lock.
TEST_F(InstanceLockTest, OfTwoStartsAtOnceExactlyOneTakesTheLock) {
  const fs::path file = dir / "race.lock";
  int gate[2], answers[2], release[2];
  ASSERT_EQ(::pipe(gate), 0);
  ASSERT_EQ(::pipe(answers), 0);
  ASSERT_EQ(::pipe(release), 0);
  pid_t children[2];
  for (pid_t& child : children) {
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(gate[1]);
      ::close(release[1]);
      char byte = 0;
      (void)!::read(gate[0], &byte, 1);  // opens for both at once
      const char result = static_cast<char>('0' + static_cast<int>(TakeInstanceLock(file)));
      (void)!::write(answers[1], &result, 1);
      (void)!::read(release[0], &byte, 1);  // holds until the test has both answers
      ::_exit(0);
    }
  }
  ::close(answers[1]);
  ::close(gate[0]);
  ::close(release[0]);
  const char go[2] = {1, 1};
  ASSERT_EQ(::write(gate[1], go, 2), 2);
  std::string results;
  char c = 0;
  while (results.size() < 2 && ::read(answers[0], &c, 1) == 1) results += c;
  ::close(gate[1]);
  ::close(release[1]);
  ::close(answers[0]);
  for (const pid_t child : children) {
    int status = 0;
    ::waitpid(child, &status, 0);
  }
  ASSERT_EQ(results.size(), 2u);
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, std::string{'0' + static_cast<int>(InstanceLock::Held)} +
                         static_cast<char>('0' + static_cast<int>(InstanceLock::HeldElsewhere)));
}

// Sets or clears environment variables for the life of the object.
class Environment {
 public:
  void Set(const char* name, const std::optional<std::string>& value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    if (value) setenv(name, value->c_str(), 1);
    else unsetenv(name);
  }
  ~Environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) setenv(it->first.c_str(), it->second->c_str(), 1);
      else unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(InstanceLockTest, FoldersFollowTheUsersEnvironment) {
  fs::create_directories(dir / "run");
  fs::permissions(dir / "run", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directories(dir / "shared");
  fs::permissions(dir / "shared", fs::perms::all, fs::perm_options::replace);
  const std::string home = (dir / "home").string();
  const struct Case {
    std::optional<std::string> runtime, state, cache, home;
    fs::path lock, pictures;
  } cases[] = {
      {(dir / "run").string(), std::nullopt, std::nullopt, home, dir / "run" / "tessaly.lock",
       dir / "home" / ".cache" / "tessaly"},
      {std::nullopt, (dir / "st").string(), (dir / "ca").string(), home, dir / "st" / "tessaly" / "instance.lock",
       dir / "ca" / "tessaly"},
      {std::nullopt, std::nullopt, std::nullopt, home, dir / "home" / ".local" / "state" / "tessaly" / "instance.lock",
       dir / "home" / ".cache" / "tessaly"},
      // A runtime folder others may write into, and names that are no absolute path, do not count.
      {(dir / "shared").string(), std::nullopt, "relative", home,
       dir / "home" / ".local" / "state" / "tessaly" / "instance.lock", dir / "home" / ".cache" / "tessaly"},
      {"", "", "", std::nullopt, fs::path(), fs::path()},
  };
  for (const Case& c : cases) {
    Environment env;
    env.Set("XDG_RUNTIME_DIR", c.runtime);
    env.Set("XDG_STATE_HOME", c.state);
    env.Set("XDG_CACHE_HOME", c.cache);
    env.Set("HOME", c.home);
    EXPECT_EQ(InstanceLockFile(), c.lock) << c.lock;
    EXPECT_EQ(UserCacheFolder(), c.pictures) << c.pictures;
  }
}

}  // namespace
}  // namespace tessaly::shell_test
