#include "support/xdg_handlers.h"

#include <glib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tavrin::testing {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

bool isSchemeName(const std::string& s) {
  if (s.empty() || !g_ascii_isalpha(s[0])) return false;
  for (char c : s) {
    if (!(g_ascii_isalnum(c) || c == '+' || c == '-' || c == '.')) return false;
  }
  return true;
}

// Mirrors a system data directory without its "applications" folder, so icons, schemas and
// the MIME database stay visible while the system's URL handlers do not.
void mirrorWithoutApplications(const fs::path& from, const fs::path& to) {
  fs::create_directories(to);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(from, ec)) {
    if (entry.path().filename() == "applications") continue;
    fs::create_directory_symlink(entry.path(), to / entry.path().filename(), ec);
  }
}

}  // namespace

XdgHandlerSandbox::XdgHandlerSandbox(std::initializer_list<std::string> schemes) {
  char pattern[] = "/tmp/tavrin-xdg-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = pattern;
  const fs::path root(root_);
  fs::create_directories(root / "data" / "applications");
  fs::create_directories(root / "config");
  fs::create_directories(root / "bin");
  fs::create_directories(root / "recorded");

  const char* systemDirs = std::getenv("XDG_DATA_DIRS");
  std::string dataDirs;
  std::stringstream list(
      systemDirs != nullptr && systemDirs[0] != '\0' ? systemDirs : "/usr/local/share:/usr/share");
  int i = 0;
  for (std::string dir; std::getline(list, dir, ':');) {
    if (dir.empty()) continue;
    const fs::path mirror = root / "system" / std::to_string(i++);
    mirrorWithoutApplications(dir, mirror);
    dataDirs += (dataDirs.empty() ? "" : ":") + mirror.string();
  }

  const std::pair<const char*, std::string> vars[] = {
      {"XDG_DATA_HOME", (root / "data").string()},
      {"XDG_CONFIG_HOME", (root / "config").string()},
      {"XDG_DATA_DIRS", dataDirs},
  };
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name);
    savedEnv_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
  }
  if (g_get_user_data_dir() != (root / "data").string() ||
      g_get_user_config_dir() != (root / "config").string()) {
    throw std::runtime_error(
        "XdgHandlerSandbox was created after GLib had read the XDG directories; create it first");
  }

  std::string mimeapps = "[Default Applications]\n";
  for (const std::string& scheme : schemes) registerScheme(scheme, mimeapps);
  writeFile(root / "config" / "mimeapps.list", mimeapps);
}

void XdgHandlerSandbox::registerScheme(const std::string& scheme, std::string& mimeapps) {
  if (!isSchemeName(scheme)) throw std::invalid_argument("not a URL scheme: " + scheme);
  const fs::path root(root_);
  const fs::path recorder = root / "bin" / ("record-" + scheme);
  // The URL arrives as one argument and is only ever printed.
  writeFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" +
                          (root / "recorded" / scheme).string() + "'\n");
  fs::permissions(recorder, fs::perms::owner_all);

  const std::string id = "tavrin-test-recorder-" + scheme + ".desktop";
  writeFile(root / "data" / "applications" / id,
            "[Desktop Entry]\nType=Application\nName=Recorder for " + scheme +
                "\nExec=" + recorder.string() + " %u\nNoDisplay=true\nMimeType=x-scheme-handler/" +
                scheme + ";\n");
  mimeapps += "x-scheme-handler/" + scheme + "=" + id + "\n";
}

XdgHandlerSandbox::~XdgHandlerSandbox() {
  for (const auto& [name, value] : savedEnv_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  std::error_code ec;
  fs::remove_all(root_, ec);
}

std::vector<std::string> XdgHandlerSandbox::recorded(const std::string& scheme) const {
  std::vector<std::string> urls;
  std::ifstream in(fs::path(root_) / "recorded" / scheme);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Only complete lines: a handler may still be writing.
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    urls.push_back(text.substr(start, nl - start));
  }
  return urls;
}

std::optional<std::string> XdgHandlerSandbox::waitForRecorded(
    const std::string& scheme, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The handler runs in a process of its own: poll its file while the loop turns.
    for (int i = 0; i < 100 && g_main_context_iteration(nullptr, FALSE); ++i) {
    }
    auto urls = recorded(scheme);
    if (!urls.empty()) return urls.back();
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tavrin::testing
