#pragma once

// The X server a test runs on, read and driven as a person and a window manager would. Include it
// last: Xlib's macros (None, Status, Bool) would break headers that come after it.
#include <dlfcn.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tavrin::testing {

// Reads the X server the test runs on.
class XServer {
  using Clock = std::chrono::steady_clock;

 public:
  XServer() {
    // Xvfb resets itself when its last client leaves, as at the end of the test before; it
    // refuses connections for a moment while it does.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!(display_ = XOpenDisplay(nullptr)) && getenv("DISPLAY") && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // A window may go between listing and reading it (the failure window does): the calls on it
    // then fail, which must not end the test.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~XServer() {
    if (display_) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  // The shown top-level windows titled "Tavrin" of process `pid`.
  std::vector<Window> windowsOf(pid_t pid) {
    std::vector<Window> out;
    const Atom pidAtom = XInternAtom(display_, "_NET_WM_PID", False);
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(display_, root, &root, &parent, &children, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes attrs;
      if (!XGetWindowAttributes(display_, children[i], &attrs) || attrs.map_state != IsViewable)
        continue;
      if (windowPid(children[i], pidAtom) != pid) continue;
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) && name) {
        if (std::string(name) == "Tavrin") out.push_back(children[i]);
        XFree(name);
      }
    }
    if (children) XFree(children);
    return out;
  }

  // Asks the window to close, as a window manager does for its close button.
  void close(Window w) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &e);
    XFlush(display_);
  }

  // Gives the window the keyboard (Xvfb runs no window manager to do it) and presses the keys in
  // order, releasing them in reverse (a chord such as Ctrl+C), through XTEST, so that they travel
  // the program's whole input path. False without XTEST.
  bool pressKeys(Window w, std::initializer_list<KeySym> keys) {
    static void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    using FakeKey = int (*)(Display*, unsigned, int, unsigned long);
    auto fakeKey = xtst ? reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent")) : nullptr;
    if (!fakeKey) return false;
    XSetInputFocus(display_, w, RevertToParent, CurrentTime);
    XSync(display_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    std::vector<unsigned> codes;
    for (KeySym k : keys) codes.push_back(XKeysymToKeycode(display_, k));
    for (unsigned c : codes) fakeKey(display_, c, True, 0);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) fakeKey(display_, *it, False, 0);
    XSync(display_, False);
    return true;
  }
  bool pressKey(Window w, KeySym key) { return pressKeys(w, {key}); }

  // The clipboard's text, as a program that pastes it as UTF-8 gets it; empty when none comes.
  std::string clipboardText() {
    const Window me =
        XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(display_, "TAVRIN_TEST_PASTE", False);
    XConvertSelection(display_, XInternAtom(display_, "CLIPBOARD", False),
                      XInternAtom(display_, "UTF8_STRING", False), property, me, CurrentTime);
    XFlush(display_);
    std::string text;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    XEvent e;
    while (Clock::now() < deadline) {
      if (!XCheckTypedWindowEvent(display_, me, SelectionNotify, &e)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      if (e.xselection.property == property) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, me, property, 0, 1 << 20, True, AnyPropertyType, &type,
                               &format, &count, &after, &data) == Success &&
            data) {
          text.assign(reinterpret_cast<char*>(data), count);
        }
        if (data) XFree(data);
      }
      break;
    }
    XDestroyWindow(display_, me);
    return text;
  }

  struct Shot {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB per pixel

    // The share of light pixels (every channel above 200).
    double lightShare() const {
      if (rgb.empty()) return 0;
      size_t n = 0;
      for (uint32_t p : rgb)
        n += ((p >> 16) & 0xFF) > 200 && ((p >> 8) & 0xFF) > 200 && (p & 0xFF) > 200;
      return static_cast<double>(n) / static_cast<double>(rgb.size());
    }
    // The share of pixels of exactly this colour.
    double share(uint32_t colour) const {
      if (rgb.empty()) return 0;
      size_t n = 0;
      for (uint32_t p : rgb) n += p == colour;
      return static_cast<double>(n) / static_cast<double>(rgb.size());
    }
    void savePpm(const std::filesystem::path& path) const {
      std::ofstream out(path, std::ios::binary);
      out << "P6\n" << width << " " << height << "\n255\n";
      for (uint32_t p : rgb) {
        const char px[3] = {char(p >> 16), char(p >> 8), char(p)};
        out.write(px, 3);
      }
    }
  };

  std::optional<Shot> capture(Window w) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(display_, w, &attrs)) return std::nullopt;
    XImage* image = XGetImage(display_, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Shot shot{attrs.width, attrs.height, {}};
    shot.rgb.reserve(size_t(attrs.width) * attrs.height);
    for (int y = 0; y < attrs.height; ++y) {
      for (int x = 0; x < attrs.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        const uint32_t r = (p & image->red_mask) >> 16, g = (p & image->green_mask) >> 8,
                       b = p & image->blue_mask;
        shot.rgb.push_back((r << 16) | (g << 8) | b);
      }
    }
    XDestroyImage(image);
    return shot;
  }

 private:
  long windowPid(Window w, Atom pidAtom) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(display_, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1) {
      pid = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    }
    if (data) XFree(data);
    return pid;
  }

  Display* display_ = nullptr;
};

}  // namespace tavrin::testing
