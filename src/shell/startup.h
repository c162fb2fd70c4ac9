#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/documents_dir.h"
#include "core/result.h"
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

// Why start-up stopped. When the cause is a box file this version cannot decode (a sound frame
// around a value it does not know, say one written by a newer version), `unreadableFile` names
// that file: every later start would fail the same way until it is moved aside.
struct StartupFailure {
  Error error;
  std::optional<std::string> unreadableFile;
};

// Runs start-up, each step after the one before it has ended: find the documents directory and
// point the store at it, request the system bar style, open box "browser" (it stays open for the
// life of the process), seed its key "history" with an empty list when it holds nothing (not
// waited for), start the root. `done` gets nothing once the root has started, or the failure of
// the step that failed, in which case the root is never started.
void startUp(StartupSteps steps, std::function<void(std::optional<StartupFailure>)> done);

// The one line a failed start-up prints on standard error.
std::string startupFailureLine(const StartupFailure& failure);

}  // namespace tavrin
