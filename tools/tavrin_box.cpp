// tavrin-box: inspects and compacts Tavrin's box files.
//   dump FILE     live entries in key order as JSON lines, then the obsolete count and the
//                 offset of a damaged tail
//   check FILE    exit 0 when sound, 1 for a damaged tail, 2 when it cannot be decoded
//   compact FILE  compacts the box as the application's store does, under the box's lock
//   --help, --version
// dump and check only read the file. Exit 64: usage error; 2: the file cannot be read or decoded.
#ifdef _WIN32
#include <windows.h>  // before the other Windows headers

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <chrono>
#else
#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/text.h"
#include "storage/box_store.h"
#include "storage/frame_codec.h"
#include "storage/value.h"
#ifdef _WIN32
#include "platform/windows/windows_loop.h"
#include "platform/windows/windows_strings.h"
#else
#include "platform/linux/glib_loop.h"
#endif

using namespace tavrin;
using namespace tavrin::storage;

namespace {

constexpr int kExitDamaged = 1;
constexpr int kExitFailed = 2;
constexpr int kExitUsage = 64;
constexpr char kExtension[] = ".kvbx";

constexpr char kUsage[] =
    "usage: tavrin-box dump|check|compact FILE\n       tavrin-box --help|--version\n";

int usage(const char* problem) {
  if (problem) std::fprintf(stderr, "tavrin-box: %s\n", problem);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

// Asked for, so it goes to standard output and the exit status is 0 (unless the output fails).
int help() {
  std::fputs(kUsage, stdout);
  std::fputs(
      "\n"
      "Reads and compacts Tavrin's box files (browser.kvbx and setting.kvbx in the documents\n"
      "folder).\n"
      "\n"
      "  dump FILE     print the live entries in key order, one JSON object a line, then a line\n"
      "                with the count of obsolete frames and the offset of a damaged tail\n"
      "  check FILE    say whether the file is sound; the file is not changed\n"
      "  compact FILE  rewrite the box with only its live entries, under the box's lock\n"
      "  --help        print this text\n"
      "  --version     print the version\n"
      "\n"
      "Exit status: 0 done (check: sound); 1 check found a damaged tail; 2 the file cannot be\n"
      "read, decoded or compacted; 64 wrong usage.\n",
      stdout);
  return std::fflush(stdout) == 0 ? 0 : kExitFailed;
}

int version() {
  std::fputs("tavrin-box " TAVRIN_VERSION "\n", stdout);
  return std::fflush(stdout) == 0 ? 0 : kExitFailed;
}

#ifdef _WIN32
// The loop the store's work completes on, run until the work is done.
class ToolLoop {
 public:
  Loop& loop() { return loop_; }
  void run() {
    loop_.runUntil([this] { return done_; }, std::chrono::hours(24));
  }
  void quit() { done_ = true; }

 private:
  WindowsLoop loop_;
  bool done_ = false;
};

std::optional<std::vector<uint8_t>> readWhole(const std::string& path) {
  auto fail = [&](DWORD err) {
    std::fprintf(stderr, "tavrin-box: cannot read %s: %s\n", path.c_str(),
                 windows::systemMessage(err).c_str());
    return std::nullopt;
  };
  // Shared for writing and deleting: the application may have the box open meanwhile.
  HANDLE h = ::CreateFileW(windows::widen(path).c_str(), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(::GetLastError());
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  while (true) {
    DWORD n = 0;
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      const DWORD err = ::GetLastError();
      ::CloseHandle(h);
      return fail(err);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::CloseHandle(h);
  return bytes;
}

long long fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(windows::widen(path).c_str(), GetFileExInfoStandard, &data)) {
    return -1;
  }
  return static_cast<long long>((static_cast<unsigned long long>(data.nFileSizeHigh) << 32) |
                                data.nFileSizeLow);
}

bool isSeparator(char c) {
  return c == '/' || c == '\\';
}
#else
// The loop the store's work completes on, run until the work is done.
class ToolLoop {
 public:
  ToolLoop() : main_(g_main_loop_new(nullptr, FALSE)) {}
  ~ToolLoop() { g_main_loop_unref(main_); }
  ToolLoop(const ToolLoop&) = delete;
  ToolLoop& operator=(const ToolLoop&) = delete;
  Loop& loop() { return loop_; }
  void run() { g_main_loop_run(main_); }
  void quit() { g_main_loop_quit(main_); }

 private:
  GMainLoop* main_;
  GLibLoop loop_;
};

// The whole file, read without changing it; nothing and a message on stderr when that fails.
std::optional<std::vector<uint8_t>> readWhole(const std::string& path) {
  auto fail = [&](int err) {
    std::fprintf(stderr, "tavrin-box: cannot read %s: %s\n", path.c_str(), std::strerror(err));
    return std::nullopt;
  };
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(err);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  std::vector<uint8_t> bytes;
  uint8_t buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buf, buf + n);
  }
  ::close(fd);
  return bytes;
}

long long fileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

bool isSeparator(char c) {
  return c == '/';
}
#endif

// The decoded file, or nothing after printing the reason (exit 2).
std::optional<ReadOutcome> load(const std::string& path) {
  auto bytes = readWhole(path);
  if (!bytes) return std::nullopt;
  auto read = readBoxFile(bytes->data(), bytes->size());
  if (!read) {
    std::fprintf(stderr, "%s\n", read.error().message.c_str());
    return std::nullopt;
  }
  return std::move(read.value());
}

int dump(const std::string& path) {
  auto out = load(path);
  if (!out) return kExitFailed;
  std::string text;
  for (const auto& [key, entry] : out->index) {
    text += "{\"key\": " + keyToJson(key) +
            ", \"type\": " + std::to_string(static_cast<int>(entry.value.type())) +
            ", \"value\": " + toJson(entry.value) + "}\n";
  }
  text += "{\"obsolete\": " + std::to_string(out->obsolete) +
          ", \"repairAt\": " + (out->repairAt ? std::to_string(*out->repairAt) : "null") + "}\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : kExitFailed;
}

int check(const std::string& path) {
  auto out = load(path);
  if (!out) return kExitFailed;
  if (out->repairAt) {
    std::printf("%s: damaged tail at offset %llu; opening the box cuts the file there\n",
                path.c_str(), static_cast<unsigned long long>(*out->repairAt));
    return kExitDamaged;
  }
  std::printf("%s: sound, %zu live entries, %llu obsolete frames\n", path.c_str(),
              out->index.size(), static_cast<unsigned long long>(out->obsolete));
  return 0;
}

int compact(const std::string& path) {
  size_t slash = path.size();
  while (slash > 0 && !isSeparator(path[slash - 1])) --slash;
  const bool bare = slash == 0;
  if (!bare) --slash;  // now at the last separator
  std::string directory = bare ? "." : slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
#ifdef _WIN32
  if (!bare && directory.size() == 2 && directory[1] == ':') directory += '\\';  // "C:\\x.kvbx"
#endif
  const std::string file = bare ? path : path.substr(slash + 1);
  const std::string name = file.substr(0, file.size() - (sizeof kExtension - 1));
  // The store opens "<lower-case name>.kvbx": any other name would open (and create) another file.
  if (name.empty() || !storage::isValidUtf8(name) || unicodeLower(name) != name) {
    return usage("compact needs a box file named in lower case, such as setting.kvbx");
  }
  // Opening a box creates a missing box file; compacting a file that is not there is a mistake.
  auto before = readWhole(path);
  if (!before) return kExitFailed;

  ToolLoop main;
  BoxStore store(main.loop());
  store.init(directory);
  int exitCode = kExitFailed;
  auto fail = [&](const Error& e) {
    std::fprintf(stderr, "tavrin-box: cannot compact %s: %s\n", path.c_str(), e.message.c_str());
    main.quit();
  };
  store.openBox(name, [&](Result<std::shared_ptr<Box>> opened) {
    if (!opened) return fail(opened.error());
    auto box = opened.value();
    const uint64_t obsolete = box->obsoleteCount();
    box->compact([&, box, obsolete](Status compacted) {
      if (!compacted) return fail(compacted.error());
      store.close(box, [&, box, obsolete](Status closed) {
        if (!closed) return fail(closed.error());
        const long long size = fileSize(path);
        std::printf("%s: %zu live entries, %llu obsolete frames removed, %zu -> %lld bytes\n",
                    path.c_str(), box->length(), static_cast<unsigned long long>(obsolete),
                    before->size(), size);
        exitCode = 0;
        main.quit();
      });
    });
  });
  main.run();
  return exitCode;
}

}  // namespace

#ifdef _WIN32
int run(int argc, char** argv);

// Windows hands main() its arguments in the ANSI code page; the paths are taken from the UTF-16
// command line instead, in UTF-8 as everywhere else. Output is written as it is, with "\n".
int main() {
  _setmode(_fileno(stdout), _O_BINARY);
  int argc = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (wide == nullptr) return kExitFailed;
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(windows::narrow(wide[i]));
  ::LocalFree(wide);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return run(argc, argv.data());
}

int run(int argc, char** argv) {
#else
int main(int argc, char** argv) {
#endif
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) return help();
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) return version();
  if (argc != 3) return usage(nullptr);
  const std::string command = argv[1];
  const std::string path = argv[2];
  if (path.empty()) return usage("FILE is empty");
  if (command == "dump") return dump(path);
  if (command == "check") return check(path);
  if (command == "compact") {
    if (path.size() < sizeof kExtension ||
        path.compare(path.size() - (sizeof kExtension - 1), std::string::npos, kExtension) != 0) {
      return usage("compact takes a box file ending in \".kvbx\"");
    }
    return compact(path);
  }
  return usage(("unknown command \"" + command + "\"").c_str());
}
