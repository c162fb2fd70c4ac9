#pragma once

#include <functional>

#include "core/app_config.h"
#include "core/loop.h"
#include "core/navigator.h"
#include "core/result.h"
#include "core/url_launcher.h"
#include "storage/box_store.h"

namespace tavrin {

// What every screen may use of the application: made once by the application root, outliving
// every screen, and handed on unchanged (tests make their own with fakes).
struct ScreenServices {
  const AppConfig& config;
  Navigator& navigator;
  storage::BoxStore& store;
  UrlLauncher& launcher;
  Loop& loop;
  // Whether a usable network link is up (the application's connectivity probe).
  std::function<void(std::function<void(Result<bool>)>)> probe;
};

}  // namespace tavrin
