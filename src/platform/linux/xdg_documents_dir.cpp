/*
 * Finds the user's documents directory from the XDG setting or, failing that, under $HOME; query()
 * works it out at once and posts the answer to the loop.
 */
#include "platform/linux/xdg_documents_dir.h"

#include <glib.h>

#include <cstdlib>
#include <string_view>

namespace tavrin {
namespace {

// A lone "/" is kept: "/home/a//" becomes "/home/a", but "/" does not become empty.
std::string_view withoutTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

Result<std::string> XdgDocumentsDirectory::resolve() {
  const char* home = std::getenv("HOME");
  // An empty or relative $HOME is refused, even when an XDG directory is set.
  if (home == nullptr || home[0] != '/') {
    return Error::generic("Unable to get application documents directory");
  }
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  // "$HOME/" in user-dirs.dirs is how a user turns a special directory off.
  if (documents != nullptr && documents[0] == '/' &&
      withoutTrailingSlashes(documents) != withoutTrailingSlashes(home)) {
    return std::string(documents);
  }
  std::string fallback(withoutTrailingSlashes(home));
  // With $HOME as "/", this gives "/Documents" instead of "//Documents".
  if (fallback != "/") fallback += '/';
  return fallback + "Documents";
}

void XdgDocumentsDirectory::query(std::function<void(Result<std::string>)> done) {
  loop_.post([done = std::move(done), result = resolve()]() mutable { done(std::move(result)); });
}

}  // namespace tavrin
