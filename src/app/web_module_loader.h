#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/web_module.h"
#include "core/result.h"

namespace tavrin {

// Where the web module may be, in order: beside the program (a build tree), then in the library
// folder the install put it in, relative to the program's folder.
std::vector<std::string> webModuleCandidates(const std::string& programDirectory);

// Loads the web module from the first candidate that exists and makes it. The module stays
// loaded for the rest of the process. Fails with a text naming what was tried, and for a module
// built for another interface (it is then never called).
Result<std::unique_ptr<WebModule>> loadWebModule(const std::vector<std::string>& candidates,
                                                 const WebModuleDeps& deps);

// The folder of the running program, read from `selfLink`; nothing when it cannot be read (the
// module is then not looked for anywhere, least of all in the current folder).
std::optional<std::string> programDirectory(const char* selfLink = "/proc/self/exe");

}  // namespace tavrin
