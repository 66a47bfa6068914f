// A folder of its own for each test, and a child process for what must outlive or be killed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tessaly::testing {

class StateFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/tessaly-state-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all | std::filesystem::perms::group_exec |
                                          std::filesystem::perms::others_exec);
    file = dir / "tessaly" / "tessaly.db";
  }
  void TearDown() override {
    std::error_code ec;
    for (const auto& folder : {dir, file.parent_path()})
      std::filesystem::permissions(folder, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::filesystem::path file;
};

// Runs `body` in a forked child and gives its exit code (128 + signal when killed).
template <class Body>
int InChild(Body body) {
  const pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace tessaly::testing
