#include "platform/windows/windows_fonts.h"

#include <windows.h>

namespace tavrin {

int loadPrivateFonts(const std::wstring& folder) {
  WIN32_FIND_DATAW found{};
  HANDLE search = ::FindFirstFileW((folder + L"\\*.ttf").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  int loaded = 0;
  do {
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    const std::wstring path = folder + L"\\" + found.cFileName;
    if (::AddFontResourceExW(path.c_str(), FR_PRIVATE, nullptr) > 0) ++loaded;
  } while (::FindNextFileW(search, &found));
  ::FindClose(search);
  return loaded;
}

}  // namespace tavrin
