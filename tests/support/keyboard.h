// Key presses as a person makes them, for window tests on an X display (Xvfb).
#pragma once

#include <dlfcn.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <initializer_list>
#include <string>
#include <vector>

// From GTK's X11 backend; declared here because its header drags in Xlib's macros.
extern "C" void* gdk_x11_display_get_xdisplay(GdkDisplay* display);
extern "C" unsigned long gdk_x11_surface_get_xid(GdkSurface* surface);

namespace tavrin::testing {

// Key presses as a person makes them, through the X server (XTEST), so they travel GTK's
// whole input path. Loaded at run time: the extension's client library is optional.
class Keyboard {
 public:
  Keyboard() {
    auto* gdkDisplay = gdk_display_get_default();
    if (!gdkDisplay || std::string(G_OBJECT_TYPE_NAME(gdkDisplay)) != "GdkX11Display") return;
    display_ = gdk_x11_display_get_xdisplay(gdkDisplay);
    void* xtst = dlopen("libXtst.so.6", RTLD_NOW);
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    if (!xtst || !x11) return;
    fakeKey_ = reinterpret_cast<FakeKey>(dlsym(xtst, "XTestFakeKeyEvent"));
    toKeycode_ = reinterpret_cast<ToKeycode>(dlsym(x11, "XKeysymToKeycode"));
    flush_ = reinterpret_cast<Flush>(dlsym(x11, "XFlush"));
    setFocus_ = reinterpret_cast<SetFocus>(dlsym(x11, "XSetInputFocus"));
    fakeButton_ = reinterpret_cast<FakeButton>(dlsym(xtst, "XTestFakeButtonEvent"));
    fakeMotion_ = reinterpret_cast<FakeMotion>(dlsym(xtst, "XTestFakeMotionEvent"));
  }
  bool available() const {
    return display_ && fakeKey_ && toKeycode_ && flush_ && setFocus_ && fakeButton_ && fakeMotion_;
  }

  // Gives `window` the keyboard, as a window manager would on a click (Xvfb runs none).
  void focus(Gtk::Window& window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window.gobj()));
    setFocus_(display_, gdk_x11_surface_get_xid(surface), /*RevertToParent*/ 2, /*CurrentTime*/ 0);
    flush_(display_);
  }

  // Presses the keys in order and releases them in reverse (a chord such as Alt+Left).
  void chord(std::initializer_list<unsigned long> keysyms) {
    std::vector<unsigned> codes;
    for (auto k : keysyms) codes.push_back(toKeycode_(display_, k));
    for (auto c : codes) fakeKey_(display_, c, 1, 0);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it) fakeKey_(display_, *it, 0, 0);
    flush_(display_);
  }

  // A click of the left button with the pointer at (x, y) of the screen.
  void click(int x, int y) {
    fakeMotion_(display_, -1, x, y, 0);
    fakeButton_(display_, 1, 1, 0);
    fakeButton_(display_, 1, 0, 0);
    flush_(display_);
  }

  // One notch of the wheel (up or down) with Ctrl held, the pointer at (x, y) of the screen.
  void wheelWithCtrl(bool up, int x = 200, int y = 200) {
    const unsigned ctrl = toKeycode_(display_, 0xffe3);
    fakeMotion_(display_, -1, x, y, 0);
    fakeKey_(display_, ctrl, 1, 0);
    fakeButton_(display_, up ? 4 : 5, 1, 0);
    fakeButton_(display_, up ? 4 : 5, 0, 0);
    fakeKey_(display_, ctrl, 0, 0);
    flush_(display_);
  }

 private:
  using FakeKey = int (*)(void*, unsigned, int, unsigned long);
  using ToKeycode = unsigned char (*)(void*, unsigned long);
  using Flush = int (*)(void*);
  using SetFocus = int (*)(void*, unsigned long, int, unsigned long);
  using FakeButton = int (*)(void*, unsigned, int, unsigned long);
  using FakeMotion = int (*)(void*, int, int, int, unsigned long);
  void* display_ = nullptr;
  FakeKey fakeKey_ = nullptr;
  ToKeycode toKeycode_ = nullptr;
  Flush flush_ = nullptr;
  SetFocus setFocus_ = nullptr;
  FakeButton fakeButton_ = nullptr;
  FakeMotion fakeMotion_ = nullptr;
};

// X keysyms the tests press.
inline constexpr unsigned long kXkAltL = 0xffe9, kXkControlL = 0xffe3, kXkShiftL = 0xffe1,
                               kXkLeft = 0xff51, kXkRight = 0xff53, kXkHome = 0xff50,
                               kXkTab = 0xff09, kXkReturn = 0xff0d, kXkSpace = 0x20, kXkF5 = 0xffc2,
                               kXkR = 0x72, kXkEscape = 0xff1b, kXkPlus = 0x2b, kXkEqual = 0x3d,
                               kXkMinus = 0x2d, kX0 = 0x30, kXkF = 0x66, kXkP = 0x70, kXkW = 0x77,
                               kXkA = 0x61, kXkN = 0x6e;

}  // namespace tavrin::testing
