#pragma once

#include <functional>
#include <string>

#include "platform/documents_dir.h"
#include "platform/result.h"
#include "storage/box_store.h"

namespace tavrin {

// What start-up needs from the world; the app passes the real ones, tests their own.
struct StartupSteps {
  DocumentsDirectory& documents;
  storage::BoxStore& store;
  // Asks the platform to colour its system bars. A Linux desktop has no status or navigation bar
  // to colour, so the app passes a step that does nothing; it stays so that the order stays.
  std::function<void()> requestSystemBarStyle;
  // Starts the application root: the window with the intro screen.
  std::function<void()> startRoot;
};

// Runs start-up, each step after the one before it has ended: find the documents directory and
// point the store at it, request the system bar style, open box "browser" (it stays open for the
// life of the process), seed its key "history" with an empty list when it holds nothing (not
// waited for), start the root. `done` gets ok once the root has started, or the error of the step
// that failed, in which case the root is never started.
void startUp(StartupSteps steps, std::function<void(Status)> done);

// The one line a failed start-up prints on standard error.
std::string startupFailureLine(const Error& error);

}  // namespace tavrin
