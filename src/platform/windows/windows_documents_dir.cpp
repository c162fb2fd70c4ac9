/*
 * Looks up the user's Documents folder through the shell and delivers its path, or an error,
 * through the loop.
 */
#include "platform/windows/windows_documents_dir.h"

#include <shlobj.h>

#include "platform/windows/windows_known_folders.h"

namespace tavrin {

Result<std::string> WindowsDocumentsDirectory::resolve() {
  if (auto documents = windows::knownFolder(FOLDERID_Documents)) return std::move(*documents);
  return Error::generic("Unable to get application documents directory");
}

void WindowsDocumentsDirectory::query(std::function<void(Result<std::string>)> done) {
  // Resolved now, before posting: the task holds only the answer and `done`, not this object, so
  // it may outlive it.
  loop_.post([done = std::move(done), result = resolve()]() mutable { done(std::move(result)); });
}

}  // namespace tavrin
