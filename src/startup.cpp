#include "startup.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <utility>

namespace tavrin {
namespace {

// Whether another process holds the lock of a box file: the usual reason is a second copy of the
// program running where the desktop could not hand the launch to the first one.
bool lockedElsewhere(const std::string& lockPath) {
  const int fd = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  if (!locked) ::flock(fd, LOCK_UN);
  ::close(fd);
  return locked;
}

}  // namespace

void startUp(StartupSteps steps, std::function<void(Status)> done) {
  auto shared = std::make_shared<StartupSteps>(std::move(steps));
  shared->documents.query([shared, done = std::move(done)](Result<std::string> dir) mutable {
    if (!dir) {
      done(dir.error());
      return;
    }
    const std::string directory = dir.value();
    shared->store.init(directory);
    if (shared->requestSystemBarStyle) shared->requestSystemBarStyle();

    shared->store.openBox("browser", [shared, directory, done = std::move(done)](
                                         Result<std::shared_ptr<storage::Box>> box) {
      if (!box) {
        const std::string lockPath = directory + "/browser.lock";
        const std::string reason = lockedElsewhere(lockPath)
                                       ? "another copy of Tavrin is running and holds " + lockPath
                                       : box.error().message;
        done(Error::generic("Unable to open box \"browser\" in " + directory + ": " + reason));
        return;
      }
      // Absent and null both read as nothing; anything else, even an empty list, stays.
      if (!box.value()->get("history")) {
        box.value()->put("history", storage::Value::list({}));
      }
      if (shared->startRoot) shared->startRoot();
      done(okStatus());
    });
  });
}

std::string startupFailureLine(const Error& error) {
  return "tavrin: " + error.message;
}

}  // namespace tavrin
