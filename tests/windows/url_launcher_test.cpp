#include <gtest/gtest.h>
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/windows/windows_url_launcher.h"
#include "support/manual_loop.h"

namespace tavrin {
namespace {

using namespace std::chrono_literals;

std::wstring widen(const std::string& utf8) {
  const int n =
      ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string narrow(const std::wstring& utf16) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                        nullptr, nullptr);
  return out;
}

// This program doubles as the handler the test registers: started as
//   url_launcher_test.exe --tavrin-record FILE ARG...
// it writes each ARG on a line of its own to FILE and exits before the tests would run.
const bool kRecorder = [] {
  int argc = 0;
  wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
  if (argv == nullptr || argc < 3 || std::wstring(argv[1]) != L"--tavrin-record") return false;
  const std::wstring file = argv[2];
  {
    std::ofstream out(std::filesystem::path(file + L".part"), std::ios::binary);
    for (int i = 3; i < argc; ++i) out << narrow(argv[i]) << '\n';
  }
  ::MoveFileExW((file + L".part").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING);
  ::ExitProcess(0);
}();

std::wstring thisProgram() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n < path.size()) return path.substr(0, n);
    path.resize(path.size() * 2);
  }
}

std::wstring tempDirectory() {
  wchar_t dir[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, dir);
  return std::wstring(dir, n);
}

void setString(HKEY key, const wchar_t* name, const std::wstring& value) {
  ASSERT_EQ(::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// Where the test registers its schemes: for the current user, as an installer without
// elevation does. Wine 8 shows HKEY_CLASSES_ROOT as the machine's classes only, without the
// user's merged in, so there the machine's classes (in the throw-away prefix) stand in.
HKEY classesRoot = HKEY_CURRENT_USER;

// HKCR\<scheme>, optionally with "URL Protocol" and shell\open\command.
void registerScheme(const std::string& scheme, bool urlProtocol,
                    std::optional<std::wstring> command) {
  const std::wstring path = L"Software\\Classes\\" + widen(scheme);
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(classesRoot, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key,
                              nullptr),
            ERROR_SUCCESS);
  setString(key, nullptr, L"URL:Tavrin test");
  if (urlProtocol) setString(key, L"URL Protocol", L"");
  ::RegCloseKey(key);
  if (!command) return;
  ASSERT_EQ(::RegCreateKeyExW(classesRoot, (path + L"\\shell\\open\\command").c_str(), 0, nullptr,
                              0, KEY_WRITE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  setString(key, nullptr, *command);
  ::RegCloseKey(key);
}

void unregisterScheme(const std::string& scheme) {
  ::RegDeleteTreeW(classesRoot, (L"Software\\Classes\\" + widen(scheme)).c_str());
}

bool visibleInClassesRoot(const std::string& scheme) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, widen(scheme).c_str(), 0, KEY_READ, &key) !=
      ERROR_SUCCESS) {
    return false;
  }
  ::RegCloseKey(key);
  return true;
}

// Schemes of this run only (tests of several runs may share a Wine prefix), removed at the end.
class WindowsUrlLauncherTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string id = std::to_string(::GetCurrentProcessId());
    recorded_ = tempDirectory() + L"tavrin-recorded-" + widen(id) + L".txt";
    handled_ = "tavrin-test-" + id;
    noCommand_ = "tavrin-nocommand-" + id;
    notProtocol_ = "tavrin-noprotocol-" + id;
    missingProgram_ = "tavrin-missing-" + id;
    registerScheme(noCommand_, true, std::nullopt);
    if (!visibleInClassesRoot(noCommand_)) {
      unregisterScheme(noCommand_);
      classesRoot = HKEY_LOCAL_MACHINE;
      registerScheme(noCommand_, true, std::nullopt);
      ASSERT_TRUE(visibleInClassesRoot(noCommand_));
    }
    registerScheme(handled_, true,
                   L"\"" + thisProgram() + L"\" --tavrin-record \"" + recorded_ + L"\" \"%1\"");
    // A file class (as exefile is) opens things but is no URL protocol.
    registerScheme(notProtocol_, false,
                   L"\"" + thisProgram() + L"\" --tavrin-record \"" + recorded_ + L"\" \"%1\"");
    registerScheme(missingProgram_, true, L"\"C:\\tavrin-no-such-program.exe\" \"%1\"");
  }
  static void TearDownTestSuite() {
    for (const std::string* s : {&handled_, &noCommand_, &notProtocol_, &missingProgram_}) {
      unregisterScheme(*s);
    }
    ::DeleteFileW(recorded_.c_str());
  }
  void SetUp() override { ::DeleteFileW(recorded_.c_str()); }

  // Runs one call of the launcher and checks that it answered on a later turn.
  template <class Call>
  static Result<bool> ask(Call call) {
    testing::ManualLoop loop;
    WindowsUrlLauncher launcher(loop);
    std::optional<Result<bool>> got;
    call(launcher, [&](Result<bool> r) { got = std::move(r); });
    EXPECT_FALSE(got.has_value()) << "answered re-entrantly";
    loop.runPending();
    return got.value_or(Error::generic("no answer"));
  }
  static Result<bool> canLaunch(const std::string& url) {
    return ask([&](UrlLauncher& l, auto done) { l.canLaunch(url, std::move(done)); });
  }
  static Result<bool> launch(const std::string& url) {
    return ask([&](UrlLauncher& l, auto done) { l.launch(url, true, std::move(done)); });
  }

  // The handler's arguments, once it has written them.
  static std::optional<std::vector<std::string>> waitForRecorded(std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(std::filesystem::path(recorded_), std::ios::binary);
      if (in) {
        std::vector<std::string> args;
        for (std::string line; std::getline(in, line);) args.push_back(line);
        return args;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  static std::wstring recorded_;
  static std::string handled_, noCommand_, notProtocol_, missingProgram_;
};

std::wstring WindowsUrlLauncherTest::recorded_;
std::string WindowsUrlLauncherTest::handled_;
std::string WindowsUrlLauncherTest::noCommand_;
std::string WindowsUrlLauncherTest::notProtocol_;
std::string WindowsUrlLauncherTest::missingProgram_;

TEST_F(WindowsUrlLauncherTest, CanLaunchWhenTheSchemeIsARegisteredUrlProtocol) {
  std::string upper = handled_;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    std::string url;
    bool expected;
  } cases[] = {
      {handled_ + "://open/42", true},
      {upper + ":x", true},
      {"  " + handled_ + ":with surrounding blanks ", true},
      {"tavrin-unregistered-scheme://x", false},
      {noCommand_ + "://x", false},         // nothing opens it
      {notProtocol_ + "://x", false},       // a class that is no URL protocol
      {"c:\\windows\\notepad.exe", false},  // a drive, not a scheme
      {"no scheme at all", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = canLaunch(c.url);
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_EQ(got.value(), c.expected);
  }
}

// The URL reaches the handler as one argument: nothing in it is run by a shell or splits it,
// and what could end the quoted argument arrives percent-encoded.
TEST_F(WindowsUrlLauncherTest, HandsTheUrlToTheHandlerAsOneArgument) {
  const std::string url = handled_ +
                          "://x/a b?q=\"quoted\" & echo pwned>%TEMP%\\pwned.txt&r='s'|more^"
                          "&t=%20caf\xC3\xA9\\";
  const std::string expected = handled_ +
                               "://x/a%20b?q=%22quoted%22%20&%20echo%20pwned%3E%TEMP%%5Cpwned.txt&"
                               "r='s'%7Cmore%5E&t=%20caf%C3%A9%5C";
  EXPECT_EQ(handOverForm(url), expected);

  auto result = launch(url);
  ASSERT_TRUE(result.ok()) << result.error().message;
  EXPECT_TRUE(result.value());
  const auto args = waitForRecorded(30s);
  ASSERT_TRUE(args.has_value()) << "the handler wrote nothing";
  EXPECT_EQ(*args, std::vector<std::string>{expected});
}

TEST_F(WindowsUrlLauncherTest, LaunchWithoutProtocolIsFalseAndANonUrlAnError) {
  for (const std::string& url : {std::string("tavrin-unregistered-scheme://x"),
                                 notProtocol_ + "://x", std::string("c:\\windows\\notepad.exe")}) {
    SCOPED_TRACE(url);
    auto got = launch(url);
    ASSERT_TRUE(got.ok()) << got.error().message;
    EXPECT_FALSE(got.value());
  }

  auto notUrl = launch("just words");
  ASSERT_FALSE(notUrl.ok());
  EXPECT_EQ(notUrl.error().kind, Error::Kind::Generic);
}

// The shell names the program that opens a URL protocol; a scheme that is none has no name.
TEST_F(WindowsUrlLauncherTest, NamesTheProgramThatOpensAProtocolOnly) {
  const auto nameOf = [](const std::string& url) {
    testing::ManualLoop loop;
    WindowsUrlLauncher launcher(loop);
    std::optional<std::string> got;
    launcher.handlerName(url, [&](std::string name) { got = std::move(name); });
    EXPECT_FALSE(got.has_value()) << "answered re-entrantly";
    loop.runPending();
    return got.value_or("no answer");
  };
  const std::string name = nameOf(handled_ + "://x");
  EXPECT_FALSE(name.empty());
  EXPECT_EQ(name.find('\0'), std::string::npos);
  SCOPED_TRACE(name);
  for (const std::string& url :
       {std::string("tavrin-unregistered-scheme://x"), noCommand_ + "://x", notProtocol_ + "://x",
        std::string("c:\\windows\\notepad.exe"), std::string("no scheme")}) {
    EXPECT_EQ(nameOf(url), "") << url;
  }
}

TEST_F(WindowsUrlLauncherTest, AHandlerThatCannotStartIsAnError) {
  auto got = launch(missingProgram_ + "://x");
  EXPECT_FALSE(got.ok());
}

TEST(HandOverForm, EscapesOnlyWhatNoUrlHoldsUnescaped) {
  const struct {
    const char* url;
    const char* expected;
  } cases[] = {
      {"mailto:a@example.org?subject=Hi%20there&body=x",
       "mailto:a@example.org?subject=Hi%20there&body=x"},
      {"https://example.org/p?a=1&b=2#frag", "https://example.org/p?a=1&b=2#frag"},
      {" \t https://example.org/ \r\n", "https://example.org/"},
      {"x:a\"b c", "x:a%22b%20c"},
      {"ma\nilto:a@example.org", "mailto:a@example.org"},  // the scheme that splitUrl sees
      {"x:line\nbr\teak\x01\x7f", "x:linebreak%01%7F"},    // white space dropped as splitUrl does
      {"x:<>\\^`{|}", "x:%3C%3E%5C%5E%60%7B%7C%7D"},
      // Beyond ASCII in UTF-8 bytes, so that no ANSI conversion can turn it into ASCII.
      {"x:caf\xC3\xA9 \xE2\x82\xAC", "x:caf%C3%A9%20%E2%82%AC"},
      {"x:a\xEF\xBC\x82 b", "x:a%EF%BC%82%20b"},  // U+FF02, which best fit makes '"'
      {"x:%41", "x:%41"},                         // what is escaped already stays
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(handOverForm(c.url), c.expected);
  }
}

}  // namespace
}  // namespace tavrin
