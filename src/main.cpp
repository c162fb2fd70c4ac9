#define G_LOG_DOMAIN "Tavrin"

#include <glib.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include "app/my_app.h"
#include "config.h"
#include "core/app_config.h"
#include "platform/linux/linux_machine_graphics.h"
#include "shell/render_path_rules.h"

int main() {
  // Before the toolkit starts, which reads GSK_RENDERER. Without a GPU, GTK's GL renderer draws
  // through software GL and costs tens of MiB for it; cairo draws the same window.
  const tavrin::RenderPath path = tavrin::chooseRenderPath(tavrin::LinuxMachineGraphics());
  if (path.cairoRenderer) g_setenv("GSK_RENDERER", "cairo", TRUE);
  if (path.keepFrameBuffers) {
    mallopt(M_TRIM_THRESHOLD, tavrin::kMallocTrimThreshold);
    mallopt(M_MMAP_THRESHOLD, tavrin::kMallocMmapThreshold);
  }
  g_debug(
      "Drawing path: %s, %s%s (%s)", path.gpu ? "GPU" : "no GPU",
      path.engineAccelerationOff ? "engine without its accelerated path" : "engine's own choice",
      path.keepFrameBuffers ? ", malloc thresholds raised" : "", path.reason.c_str());

  // Making the application starts the toolkit, which ends the process without a display.
  if (!gtk_init_check()) return tavrin::MyApp::runWithoutDisplay();

  tavrin::AppConfig config{tavrin::build::kHomeUrl, tavrin::build::kHomeHost,
                           tavrin::build::kFbWebRootUrl};
  auto app = tavrin::MyApp::create(std::move(config), path.engineAccelerationOff);
  // The command line is not the application's: nothing of it is passed on.
  return app->start();
}
