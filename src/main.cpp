#include <glib.h>
#include <gtk/gtk.h>

#include "app_config.h"
#include "config.h"
#include "my_app.h"

int main() {
  // GTK's GL renderer draws through software GL on most machines that run a single page, and
  // costs tens of MiB for it; cairo draws the same window. A renderer the user chose stays.
  g_setenv("GSK_RENDERER", "cairo", FALSE);

  // Making the application starts the toolkit, which ends the process without a display.
  if (!gtk_init_check()) return tavrin::MyApp::runWithoutDisplay();

  tavrin::AppConfig config{tavrin::build::kHomeUrl, tavrin::build::kHomeHost,
                           tavrin::build::kFbWebRootUrl};
  auto app = tavrin::MyApp::create(std::move(config));
  // The command line is not the application's: nothing of it is passed on.
  return app->start();
}
