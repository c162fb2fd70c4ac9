#pragma once

#include <windows.h>

#include <string>

namespace tavrin {

// One copy of the program per user session. The first copy holds a named mutex for as long as
// it runs; a later copy sees that it is not the first, brings the first copy's window to the
// front and ends.
class SingleInstance {
 public:
  // `name` is the program's id ("io.github.tavrin.Tavrin"), made a name of this session's.
  explicit SingleInstance(const std::wstring& name);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Whether no other copy held the name when this one was made. A mutex that could not be made
  // at all counts as first: better two windows than none.
  bool first() const { return first_; }

  // Restores and brings to the front the top-level window of class `windowClass` of another
  // copy; false when there is none (that copy may still be starting).
  static bool bringRunningToFront(const std::wstring& windowClass);

 private:
  HANDLE mutex_ = nullptr;
  bool first_ = true;
};

}  // namespace tavrin
