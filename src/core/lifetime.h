#pragma once

#include <memory>
#include <utility>

namespace tavrin {

// Completions and notices often outlive whoever asked for them (a screen closed while a file
// was being read, say). An owner keeps one of these as a member and wraps each callback that may
// come late: the wrapped callback does nothing once the owner, and so the guard, is gone.
class LifetimeGuard {
 public:
  LifetimeGuard() = default;
  LifetimeGuard(const LifetimeGuard&) = delete;
  LifetimeGuard& operator=(const LifetimeGuard&) = delete;

  // `f`, called only while this guard lives; its result is dropped.
  template <class F>
  auto guard(F f) const {
    return [alive = std::weak_ptr<const char>(token_), f = std::move(f)](auto&&... args) mutable {
      if (alive.lock()) f(std::forward<decltype(args)>(args)...);
    };
  }

 private:
  std::shared_ptr<const char> token_ = std::make_shared<const char>('\0');
};

}  // namespace tavrin
