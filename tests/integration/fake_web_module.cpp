// A web module that is not this program's: built for another interface, or (with
// FAKE_NO_INTERFACE) saying none. Its maker must never be called.
#include <cstdlib>

#include "app/web_module.h"

#ifndef FAKE_NO_INTERFACE
extern "C" __attribute__((visibility("default"))) int tavrin_web_module_interface() {
  return tavrin::kWebModuleInterface + 1;
}
#endif

extern "C" __attribute__((visibility("default"))) tavrin::WebModule* tavrin_web_module_create(
    const tavrin::WebModuleDeps*) {
  std::abort();
}
