#define G_LOG_DOMAIN "Tavrin"

#include <glib.h>
#include <gtk/gtk.h>
#include <malloc.h>

#include <cstring>

#include "app/my_app.h"
#include "config.h"
#include "core/app_config.h"
#include "platform/linux/linux_machine_graphics.h"
#include "shell/render_path_rules.h"

namespace {

// What the web engine says when it finds GL off, which is Tavrin's own choice (toolkitGlOff).
constexpr const char* kEngineFindsGlOff =
    "Disabled hardware acceleration because GTK failed to initialize GL";

// The default log writer, less the engine's warning about GL being off when Tavrin turned it
// off: it is what was asked for, not something wrong.
GLogWriterOutput writeLog(GLogLevelFlags level, const GLogField* fields, gsize count, gpointer) {
  for (gsize i = 0; i < count; ++i) {
    if (std::strcmp(fields[i].key, "MESSAGE") == 0 && fields[i].length < 0 &&
        g_str_has_prefix(static_cast<const char*>(fields[i].value), kEngineFindsGlOff)) {
      return G_LOG_WRITER_HANDLED;
    }
  }
  return g_log_writer_default(level, fields, count, nullptr);
}

}  // namespace

int main() {
  // Before the toolkit starts, which reads GSK_RENDERER. Without a GPU, GTK's GL renderer draws
  // through software GL and costs tens of MiB for it; cairo draws the same window.
  const tavrin::RenderPath path = tavrin::chooseRenderPath(tavrin::LinuxMachineGraphics());
  if (path.toolkitGlOff) g_log_set_writer_func(writeLog, nullptr, nullptr);
  if (path.cairoRenderer) g_setenv("GSK_RENDERER", "cairo", TRUE);
  if (path.keepFrameBuffers) {
    mallopt(M_TRIM_THRESHOLD, tavrin::kMallocTrimThreshold);
    mallopt(M_MMAP_THRESHOLD, tavrin::kMallocMmapThreshold);
  }
  g_debug(
      "Drawing path: %s, %s%s%s (%s)", path.gpu ? "GPU" : "no GPU",
      path.engineAccelerationOff ? "engine without its accelerated path" : "engine's own choice",
      path.toolkitGlOff ? ", GTK without GL" : "",
      path.keepFrameBuffers ? ", malloc thresholds raised" : "", path.reason.c_str());

  // GDK reads GDK_DEBUG as it starts; taken away again after, so that nothing started from here
  // (the engine's processes, other applications) inherits it.
  if (path.toolkitGlOff) g_setenv("GDK_DEBUG", "gl-disable", TRUE);
  // Making the application starts the toolkit, which ends the process without a display.
  const bool display = gtk_init_check();
  if (path.toolkitGlOff) g_unsetenv("GDK_DEBUG");
  if (!display) return tavrin::MyApp::runWithoutDisplay();

  tavrin::AppConfig config{tavrin::build::kHomeUrl, tavrin::build::kHomeHost,
                           tavrin::build::kFbWebRootUrl};
  auto app = tavrin::MyApp::create(std::move(config), path.engineAccelerationOff);
  // The command line is not the application's: nothing of it is passed on.
  return app->start();
}
