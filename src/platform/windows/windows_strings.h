#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace tavrin::windows {

// The program keeps text in UTF-8; the Win32 calls take UTF-16.

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::wstring widen(std::string_view utf8);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view utf16);

// Whether `text` is well-formed UTF-8 (no surrogates, no overlong forms).
bool isValidUtf8(std::string_view text);

// The system's text for an error number, without the trailing line break, then " (error N)".
std::string systemMessage(DWORD error);

}  // namespace tavrin::windows
