#include "app/web_module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace tavrin {

std::vector<std::string> webModuleCandidates(const std::string& programDirectory) {
  return {programDirectory + "/" TAVRIN_WEB_MODULE_FILE,
          programDirectory + "/" TAVRIN_WEB_MODULE_FROM_BIN "/" TAVRIN_WEB_MODULE_FILE};
}

Result<std::unique_ptr<WebModule>> loadWebModule(const std::vector<std::string>& candidates,
                                                 const WebModuleDeps& deps) {
  std::string tried;
  for (const std::string& path : candidates) {
    if (::access(path.c_str(), F_OK) != 0) {
      tried += (tried.empty() ? "" : ", ") + path;
      continue;
    }
    // Never unloaded: the engine's objects and their code live as long as the process.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      return Error::generic("Unable to load the web engine module " + path + ": " +
                            (why ? why : "unknown error"));
    }
    using Interface = int (*)();
    auto builtFor = reinterpret_cast<Interface>(::dlsym(handle, TAVRIN_WEB_MODULE_INTERFACE_ENTRY));
    if (builtFor == nullptr) {
      return Error::generic("Unable to load the web engine module " + path +
                            ": it does not say which version of Tavrin it was built for");
    }
    if (const int built = builtFor(); built != kWebModuleInterface) {
      return Error::generic("Unable to load the web engine module " + path +
                            ": it was built for another version of Tavrin (interface " +
                            std::to_string(built) + ", this program has " +
                            std::to_string(kWebModuleInterface) + ")");
    }
    using Create = WebModule* (*)(const WebModuleDeps*);
    auto create = reinterpret_cast<Create>(::dlsym(handle, TAVRIN_WEB_MODULE_ENTRY));
    if (create == nullptr) {
      return Error::generic("Unable to load the web engine module " + path + ": it has no " +
                            TAVRIN_WEB_MODULE_ENTRY);
    }
    return std::unique_ptr<WebModule>(create(&deps));
  }
  return Error::generic("Unable to find the web engine module (looked for " + tried + ")");
}

std::optional<std::string> programDirectory(const char* selfLink) {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink(selfLink, path.data(), path.size());
  if (n <= 0 || static_cast<size_t>(n) >= path.size()) return std::nullopt;
  path.resize(static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::nullopt;
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace tavrin
