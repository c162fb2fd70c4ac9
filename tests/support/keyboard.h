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
  }
  bool available() const { return display_ && fakeKey_ && toKeycode_ && flush_ && setFocus_; }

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

 private:
  using FakeKey = int (*)(void*, unsigned, int, unsigned long);
  using ToKeycode = unsigned char (*)(void*, unsigned long);
  using Flush = int (*)(void*);
  using SetFocus = int (*)(void*, unsigned long, int, unsigned long);
  void* display_ = nullptr;
  FakeKey fakeKey_ = nullptr;
  ToKeycode toKeycode_ = nullptr;
  Flush flush_ = nullptr;
  SetFocus setFocus_ = nullptr;
};

// X keysyms the tests press.
inline constexpr unsigned long kXkAltL = 0xffe9, kXkControlL = 0xffe3, kXkShiftL = 0xffe1,
                               kXkLeft = 0xff51, kXkRight = 0xff53, kXkHome = 0xff50,
                               kXkTab = 0xff09, kXkReturn = 0xff0d, kXkSpace = 0x20, kXkF5 = 0xffc2,
                               kXkR = 0x72, kXkEscape = 0xff1b;

}  // namespace tavrin::testing
