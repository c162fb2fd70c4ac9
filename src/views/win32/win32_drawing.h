#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "core/look.h"
#include "platform/windows/windows_strings.h"

namespace tavrin::win32 {

inline COLORREF rgb(uint32_t argb) {
  return RGB((argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff);
}

// `over` at `alpha` (0..255) laid on the opaque `under`, as the GTK look composes it.
inline COLORREF blend(uint32_t over, unsigned alpha, COLORREF under) {
  const auto mix = [alpha](unsigned top, unsigned bottom) {
    return static_cast<BYTE>((top * alpha + bottom * (255 - alpha) + 127) / 255);
  };
  return RGB(mix((over >> 16) & 0xff, GetRValue(under)), mix((over >> 8) & 0xff, GetGValue(under)),
             mix(over & 0xff, GetBValue(under)));
}

inline UINT dpiOf(HWND window) {
  // Looked up: an older system must still load the program to be told what it lacks.
  using GetDpi = UINT(WINAPI*)(HWND);
  static const auto get = reinterpret_cast<GetDpi>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
  const UINT dpi = get != nullptr && window != nullptr ? get(window) : 96;
  return dpi != 0 ? dpi : 96;
}

// Logical pixels to the window's physical ones.
inline int scaled(int logical, UINT dpi) {
  return ::MulDiv(logical, static_cast<int>(dpi), 96);
}

// The face GDI knows a weight of a family by. GDI groups a family's faces four to a name
// (regular, bold, and their italics); Lato's other weights are families of their own there.
inline std::wstring gdiFace(const std::wstring& family, int& weight) {
  if (family == L"Lato" && weight == 500) {
    weight = FW_NORMAL;
    return L"Lato Medium";
  }
  return family;
}

inline HFONT makeFont(const wchar_t* family, int pixels, int weight, UINT dpi) {
  const std::wstring face = gdiFace(family, weight);
  return ::CreateFontW(-scaled(pixels, dpi), 0, 0, 0, weight, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                       OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, DEFAULT_PITCH,
                       face.c_str());
}

inline HFONT makeFont(const TextStyle& style, UINT dpi) {
  return makeFont(windows::widen(style.family).c_str(), static_cast<int>(style.size), style.weight,
                  dpi);
}

// A 32-bit picture of `width` x `height`, its rows top first, whose pixels are at `bits`.
inline HBITMAP topDownBitmap(HDC dc, int width, int height, void** bits) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  return ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, bits, nullptr, 0);
}

inline void fill(HDC dc, const RECT& r, COLORREF colour) {
  HBRUSH brush = ::CreateSolidBrush(colour);
  ::FillRect(dc, &r, brush);
  ::DeleteObject(brush);
}

// Registers a window class once per name; the process keeps it.
inline void registerClass(const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = proc;
  wc.hInstance = ::GetModuleHandleW(nullptr);
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  wc.lpszClassName = name;
  ::RegisterClassExW(&wc);  // fails harmlessly when already there
}

}  // namespace tavrin::win32
