// What the screen shows of a window's client area, read from the screen as a person sees it:
// what floats over the window in pop-ups of its own shows too.
#pragma once

#include <windows.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tavrin::testing {

class ScreenCapture {
 public:
  explicit ScreenCapture(HWND window) {
    RECT r;
    ::GetClientRect(window, &r);
    POINT origin{0, 0};
    ::ClientToScreen(window, &origin);
    width_ = r.right;
    height_ = r.bottom;
    info_.bmiHeader.biSize = sizeof(info_.bmiHeader);
    info_.bmiHeader.biWidth = width_;
    info_.bmiHeader.biHeight = -height_;  // top-down
    info_.bmiHeader.biPlanes = 1;
    info_.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP dib = ::CreateDIBSection(nullptr, &info_, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC mem = ::CreateCompatibleDC(nullptr);
    HGDIOBJ old = ::SelectObject(mem, dib);
    HDC screen = ::GetDC(nullptr);
    ::BitBlt(mem, 0, 0, width_, height_, screen, origin.x, origin.y, SRCCOPY);
    ::ReleaseDC(nullptr, screen);
    ::GdiFlush();
    const auto* p = static_cast<const uint32_t*>(bits);
    pixels_.assign(p, p + static_cast<size_t>(width_) * static_cast<size_t>(height_));
    ::SelectObject(mem, old);
    ::DeleteDC(mem);
    ::DeleteObject(dib);
  }

  int width() const { return width_; }
  int height() const { return height_; }
  COLORREF at(int x, int y) const {
    const uint32_t p =
        pixels_[static_cast<size_t>(y) * static_cast<size_t>(width_) + static_cast<size_t>(x)];
    return RGB((p >> 16) & 0xff, (p >> 8) & 0xff, p & 0xff);
  }
  // How many pixels of `area` are `colour`.
  int count(COLORREF colour, RECT area) const {
    int n = 0;
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) n += at(x, y) == colour;
    }
    return n;
  }
  // The share of all the pixels that are `colour`.
  double share(COLORREF colour) const {
    if (pixels_.empty()) return 0;
    return static_cast<double>(count(colour, RECT{0, 0, width_, height_})) /
           static_cast<double>(pixels_.size());
  }

  // As a .bmp file, to look at.
  void save(const std::wstring& path) const {
    BITMAPFILEHEADER file{};
    const DWORD size = static_cast<DWORD>(pixels_.size() * sizeof(uint32_t));
    file.bfType = 0x4d42;  // "BM"
    file.bfOffBits = sizeof(file) + sizeof(info_.bmiHeader);
    file.bfSize = file.bfOffBits + size;
    std::ofstream out(std::filesystem::path(path), std::ios::binary);
    out.write(reinterpret_cast<const char*>(&file), sizeof(file));
    out.write(reinterpret_cast<const char*>(&info_.bmiHeader), sizeof(info_.bmiHeader));
    out.write(reinterpret_cast<const char*>(pixels_.data()), size);
  }

 private:
  BITMAPINFO info_{};
  int width_ = 0;
  int height_ = 0;
  std::vector<uint32_t> pixels_;
};

}  // namespace tavrin::testing
