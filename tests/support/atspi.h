// What a screen reader gets from this process: its accessibility tree read over AT-SPI by
// atspi_reader.py in a process of its own, as a reader reads it. GTK answers from the GLib loop,
// which turns while the reader runs. Needs a session bus with the accessibility bus on it
// (scripts/with-xvfb.sh gives one).
#pragma once

#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/wait.h"

namespace tavrin::testing {

struct AtspiObject {
  int depth = 0;
  std::string role, name, description;
  std::set<std::string> states, actions;
};

class AtspiReader {
 public:
  // Runs `atspi_reader.py COMMAND <this process> ARGS...`.
  AtspiReader(const std::string& command, const std::vector<std::string>& args) {
    char tmpl[] = "/tmp/tavrin-atspi-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::vector<std::string> argv = {"/usr/bin/python3", TAVRIN_ATSPI_READER, command,
                                     std::to_string(getpid())};
    argv.insert(argv.end(), args.begin(), args.end());
    child_ = std::make_unique<Child>(argv, std::map<std::string, std::string>{}, dir_ / "out",
                                     dir_ / "err");
  }
  ~AtspiReader() {
    child_.reset();
    std::filesystem::remove_all(dir_);
  }

  // Turns the loop until the reader has printed `line`.
  ::testing::AssertionResult waitForLine(const std::string& line,
                                         std::chrono::milliseconds timeout) {
    return waitUntil([&] { return hasLine(line) || child_->exitStatus().has_value(); }, timeout,
                     "the reader to print " + line) &&
                   hasLine(line)
               ? ::testing::AssertionSuccess()
               : ::testing::AssertionFailure()
                     << "the reader ended without " << line << ": " << err();
  }

  // Turns the loop until the reader has ended; fails unless it ended well.
  ::testing::AssertionResult finish(std::chrono::milliseconds timeout) {
    auto ended = waitUntil([&] { return child_->exitStatus().has_value(); }, timeout,
                           "the accessibility reader to end");
    if (!ended) return ended;
    const int status = *child_->exitStatus();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the reader failed: " << err();
  }

  std::string out() const { return process_detail::readText(dir_ / "out"); }
  std::string err() const { return process_detail::readText(dir_ / "err"); }

  std::vector<std::string> lines() const {
    std::vector<std::string> got;
    std::istringstream in(out());
    for (std::string l; std::getline(in, l);) got.push_back(l);
    return got;
  }

 private:
  bool hasLine(const std::string& line) const {
    for (const std::string& l : lines()) {
      if (l == line) return true;
    }
    return false;
  }

  std::filesystem::path dir_;
  std::unique_ptr<Child> child_;
};

inline std::vector<std::string> splitOn(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(s);
  while (std::getline(in, part, sep)) out.push_back(part);
  if (!s.empty() && s.back() == sep) out.emplace_back();
  return out;
}

// This process's tree, depth first.
inline std::vector<AtspiObject> readAccessibleTree() {
  AtspiReader reader("tree", {});
  EXPECT_TRUE(reader.finish(std::chrono::seconds(60)));
  std::vector<AtspiObject> tree;
  for (const std::string& l : reader.lines()) {
    std::vector<std::string> f = splitOn(l, '\t');
    if (f.size() < 6) continue;
    AtspiObject o;
    o.depth = std::stoi(f[0]);
    o.role = f[1];
    o.name = f[2];
    o.description = f[3];
    for (const std::string& s : splitOn(f[4], ',')) o.states.insert(s);
    for (const std::string& a : splitOn(f[5], ',')) o.actions.insert(a);
    tree.push_back(o);
  }
  return tree;
}

// The tree as the reader printed it, for a failing test's message.
inline std::string describe(const std::vector<AtspiObject>& tree) {
  std::string out;
  for (const AtspiObject& o : tree) {
    out += std::string(static_cast<std::size_t>(o.depth) * 2, ' ') + o.role + " '" + o.name + "'";
    if (!o.description.empty()) out += " (" + o.description + ")";
    for (const std::string& s : o.states) out += " " + s;
    out += "\n";
  }
  return out;
}

// The first object in `tree` named `name`, or null.
inline const AtspiObject* findAccessible(const std::vector<AtspiObject>& tree,
                                         const std::string& name) {
  for (const AtspiObject& o : tree) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// Does `action` on the first object named `name`, as a reader's command does: "done" or
// "refused".
inline std::string actThroughReader(const std::string& name, const std::string& action) {
  AtspiReader reader("act", {name, action});
  EXPECT_TRUE(reader.finish(std::chrono::seconds(60)));
  std::vector<std::string> l = reader.lines();
  return l.empty() ? std::string() : l.back();
}

}  // namespace tavrin::testing
