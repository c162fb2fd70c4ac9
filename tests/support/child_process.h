#pragma once

// A program under test as a child process of its own: started with the environment given, its
// output in files, and ended with everything it started.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tavrin::testing {

namespace process_detail {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline std::string readText(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Polls `done` until it holds or the deadline passes, without running any loop (the program
// under test is another process).
inline ::testing::AssertionResult waitFor(const std::function<bool()>& done,
                                          std::chrono::seconds timeout, const std::string& what) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) {
      return ::testing::AssertionFailure()
             << "timed out after " << timeout.count() << " s waiting for " << what;
    }
    std::this_thread::sleep_for(10ms);
  }
  return ::testing::AssertionSuccess();
}

// Processes still alive in a process group (zombies do not count).
inline std::vector<pid_t> aliveInGroup(pid_t pgid) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = readText(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state = 0;
    pid_t ppid = 0, group = 0;
    rest >> state >> ppid >> group;
    if (group == pgid && state != 'Z') out.push_back(std::stoi(name));
  }
  return out;
}

// A child process in its own process group, with the environment given and its output in files.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        const fs::path& out, const fs::path& err) {
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      const auto eq = kv.find('=');
      if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
      if (v.empty()) {
        all.erase(k);
      } else {
        all[k] = v;
      }
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : all) envStrings.push_back(k + "=" + v);
    std::vector<char*> envp, args;
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::vector<std::string> argvCopy = argv;
    for (auto& s : argvCopy) args.push_back(s.data());
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (posix_spawn(&pid_, args[0], &actions, &attr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  }

  ~Child() { stop(); }

  pid_t pid() const { return pid_; }

  // The exit status once the process has ended by itself, polled.
  std::optional<int> exitStatus() {
    if (!status_ && pid_ > 0) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = st;
    }
    return status_;
  }

  // Ends the process by its id and waits until every process it started has gone too (the
  // engine's helpers leave when their parent has). Anything still there at the end is killed.
  ::testing::AssertionResult stop() {
    if (pid_ <= 0) return ::testing::AssertionSuccess();
    const pid_t pid = pid_;
    pid_ = -1;
    if (!status_) {
      kill(pid, SIGTERM);
      const auto deadline = Clock::now() + 10s;
      int st = 0;
      while (waitpid(pid, &st, WNOHANG) != pid) {
        if (Clock::now() > deadline) {
          kill(pid, SIGKILL);
          waitpid(pid, &st, 0);
          break;
        }
        std::this_thread::sleep_for(10ms);
      }
    }
    auto gone = waitFor([&] { return aliveInGroup(pid).empty(); }, 20s,
                        "the helpers of process " + std::to_string(pid) + " to end");
    if (!gone) {
      for (pid_t p : aliveInGroup(pid)) kill(p, SIGKILL);
    }
    return gone;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace process_detail

using process_detail::aliveInGroup;
using process_detail::Child;
using process_detail::waitFor;

}  // namespace tavrin::testing
