#include "platform/windows/windows_url_launcher.h"

// windows.h before the shell's headers.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlwapi.h>
// clang-format on

#include <optional>

#include "core/text.h"
#include "platform/windows/windows_com.h"
#include "platform/windows/windows_strings.h"

namespace tavrin {
namespace {

bool isAsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool needsEscape(unsigned char c) {
  // Beyond ASCII too: a handler that reads the ANSI command line gets a best-fit conversion,
  // which turns some characters into ASCII ones that mean something (U+FF02 into '"').
  if (c < 0x20 || c >= 0x7f) return true;
  switch (c) {
    case ' ':
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
      return true;
    default:
      return false;
  }
}

// Whether the association query finds something for the protocol: a command line for classic
// programs, a delegate or an application id for packaged ones.
bool hasOpener(const std::wstring& scheme) {
  for (ASSOCSTR what :
       {ASSOCSTR_COMMAND, ASSOCSTR_EXECUTABLE, ASSOCSTR_DELEGATEEXECUTE, ASSOCSTR_APPID}) {
    DWORD size = 0;
    const HRESULT hr = ::AssocQueryStringW(ASSOCF_IS_PROTOCOL | ASSOCF_INIT_IGNOREUNKNOWN, what,
                                           scheme.c_str(), L"open", nullptr, &size);
    // With no buffer a found value answers S_FALSE and its size, NUL included.
    if ((hr == S_OK || hr == S_FALSE) && size > 1) return true;
  }
  return false;
}

}  // namespace

bool isRegisteredUrlScheme(const std::string& scheme) {
  if (scheme.empty()) return false;
  const std::wstring key = windows::widen(scheme);
  // The shell takes a name without "URL Protocol" for a file class (exefile, say) and a
  // one-letter one for a drive, and would open what such a "URL" names.
  if (::RegGetValueW(HKEY_CLASSES_ROOT, key.c_str(), L"URL Protocol", RRF_RT_REG_SZ, nullptr,
                     nullptr, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  return hasOpener(key);
}

std::string handOverForm(std::string_view url) {
  while (!url.empty() && isAsciiSpace(url.front())) url.remove_prefix(1);
  while (!url.empty() && isAsciiSpace(url.back())) url.remove_suffix(1);
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(url.size());
  for (const char ch : url) {
    const auto c = static_cast<unsigned char>(ch);
    if (isAsciiSpace(ch) && ch != ' ') continue;
    if (needsEscape(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xf];
    } else {
      out += ch;
    }
  }
  return out;
}

void WindowsUrlLauncher::canLaunch(const std::string& url, std::function<void(Result<bool>)> done) {
  const std::optional<UrlParts> parts = splitUrl(url);
  const bool handled = parts && isRegisteredUrlScheme(parts->scheme);
  loop_.post([done = std::move(done), handled] { done(handled); });
}

void WindowsUrlLauncher::handlerName(const std::string& url,
                                     std::function<void(std::string)> done) {
  std::string name;
  const std::optional<UrlParts> parts = splitUrl(url);
  if (parts && isRegisteredUrlScheme(parts->scheme)) {
    const std::wstring scheme = windows::widen(parts->scheme);
    const ASSOCF flags = ASSOCF_IS_PROTOCOL | ASSOCF_INIT_IGNOREUNKNOWN;
    DWORD size = 0;
    HRESULT hr = ::AssocQueryStringW(flags, ASSOCSTR_FRIENDLYAPPNAME, scheme.c_str(), L"open",
                                     nullptr, &size);
    if ((hr == S_OK || hr == S_FALSE) && size > 1) {
      std::wstring text(size, L'\0');
      hr = ::AssocQueryStringW(flags, ASSOCSTR_FRIENDLYAPPNAME, scheme.c_str(), L"open",
                               text.data(), &size);
      if (hr == S_OK) {
        text.resize(::wcsnlen(text.c_str(), text.size()));
        name = windows::narrow(text);
      }
    }
  }
  loop_.post([done = std::move(done), name = std::move(name)] { done(name); });
}

void WindowsUrlLauncher::launch(const std::string& url, bool /*externalApplication*/,
                                std::function<void(Result<bool>)> done) {
  // Every handler on this platform is an application of its own.
  auto finish = [this, &done](Result<bool> result) {
    loop_.post([done = std::move(done), result = std::move(result)]() mutable {
      done(std::move(result));
    });
  };
  const std::optional<UrlParts> parts = splitUrl(url);
  if (!parts) return finish(Error::generic("Not a URL: " + url));
  if (!isRegisteredUrlScheme(parts->scheme)) return finish(false);

  const std::wstring file = windows::widen(handOverForm(url));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  // Wait for handlers that are started over DDE; report failures to us, not in a message box.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = file.c_str();
  info.nShow = SW_SHOWNORMAL;
  const windows::ComScope com;
  if (::ShellExecuteExW(&info)) return finish(true);
  const DWORD code = ::GetLastError();
  if (code == ERROR_NO_ASSOCIATION) return finish(false);
  finish(Error::generic("Could not start the handler of " + parts->scheme + ": " +
                        windows::systemMessage(code)));
}

}  // namespace tavrin
