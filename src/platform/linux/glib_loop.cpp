#include "platform/linux/glib_loop.h"

#include <glib.h>

namespace tavrin {
namespace {

using Fn = std::function<void()>;

gboolean runOnce(gpointer data) {
  (*static_cast<Fn*>(data))();
  return G_SOURCE_REMOVE;
}

// The closure is freed by the source's destroy-notify, also when it never runs.
void freeFn(gpointer data) {
  delete static_cast<Fn*>(data);
}

}  // namespace

void GLibLoop::post(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new Fn(std::move(fn)), freeFn);
}

void GLibLoop::delay(std::chrono::milliseconds delay, std::function<void()> fn) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), runOnce,
                     new Fn(std::move(fn)), freeFn);
}

}  // namespace tavrin
