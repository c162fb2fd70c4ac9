#pragma once

#include <windows.h>

#include <chrono>
#include <thread>

namespace tavrin::windows {

// Virus scanners, indexers and backup tools open files for a moment without sharing them; a
// step that meets one (a rename, a delete) is tried again a few times before it counts as failed.
// `attempt` yields the step's error, ERROR_SUCCESS when it worked.
template <class Attempt>
DWORD retryWhileBusy(Attempt attempt) {
  DWORD error = ERROR_SUCCESS;
  for (int tries = 0; tries < 10; ++tries) {
    error = attempt();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return error;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return error;
}

}  // namespace tavrin::windows
