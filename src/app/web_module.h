#pragma once

#include <memory>

#include "core/navigator.h"
#include "pages/screen_services.h"

namespace tavrin {

// What the part of the program that needs the web engine gets from the rest of it. Everything
// outlives the module.
struct WebModuleDeps {
  ScreenServices services;
  bool engineAccelerationOff = false;  // no GPU here: the engine draws without its GPU path
};

// The web engine and the web page screen. They come from a module of their own, loaded once the
// intro's first frame is on screen: the engine's libraries then load while the intro shows
// instead of before it.
class WebModule {
 public:
  virtual ~WebModule() = default;

  // Makes the engine and its network session, starts a web process and looks up the home
  // host, so that the home page is ready when the intro hands over.
  virtual void warm() = 0;

  // The web page screen on the home address.
  virtual std::unique_ptr<Screen> makeWebPage() = 0;
};

}  // namespace tavrin

namespace tavrin {

// The interface between the program and its module: changed whenever WebModule, WebModuleDeps or
// anything they hold changes shape, so that a module built for another version of the program
// is refused instead of called.
inline constexpr int kWebModuleInterface = 2;

}  // namespace tavrin

// The module's entry points, found by name when it is loaded: the interface it was built for,
// and the one that makes it.
#define TAVRIN_WEB_MODULE_INTERFACE_ENTRY "tavrin_web_module_interface"
#define TAVRIN_WEB_MODULE_ENTRY "tavrin_web_module_create"
extern "C" int tavrin_web_module_interface();
extern "C" tavrin::WebModule* tavrin_web_module_create(const tavrin::WebModuleDeps* deps);
