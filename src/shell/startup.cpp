#include "shell/startup.h"

#include <memory>
#include <utility>
#include <vector>

namespace tavrin {

void startUp(StartupSteps steps, std::function<void(std::optional<StartupFailure>)> done) {
  auto shared = std::make_shared<StartupSteps>(std::move(steps));
  shared->documents.query([shared, done = std::move(done)](Result<std::string> dir) mutable {
    if (!dir) {
      done(StartupFailure{dir.error(), std::nullopt});
      return;
    }
    const std::string directory = dir.value();
    shared->store.init(directory);
    if (shared->requestSystemBarStyle) shared->requestSystemBarStyle();

    shared->store.openBox("browser", [shared, directory, done = std::move(done)](
                                         Result<std::shared_ptr<storage::Box>> box) {
      if (!box) {
        const std::string lockPath = shared->store.lockPath("browser");
        const std::string boxPath = shared->store.boxPath("browser");
        StartupFailure failure;
        std::string reason = box.error().message;
        if (box.error().kind == Error::Kind::Locked) {
          reason = "another copy of Tavrin is running and holds " + lockPath;
        } else if (box.error().kind == Error::Kind::Corrupt) {
          reason = boxPath + " cannot be read by this version of Tavrin (" + reason +
                   "); move that file aside to start anew";
          failure.unreadableFile = boxPath;
        }
        failure.error = Error{box.error().kind,
                              "Unable to open box \"browser\" in " + directory + ": " + reason};
        done(std::move(failure));
        return;
      }
      // Absent and null both read as nothing; anything else, even an empty list, stays.
      if (!box.value()->get("history")) {
        box.value()->put("history", storage::Value::list({}));
      }
      if (shared->startRoot) shared->startRoot();
      done(std::nullopt);
    });
  });
}

std::string startupFailureLine(const StartupFailure& failure) {
  return "tavrin: " + failure.error.message;
}

}  // namespace tavrin
