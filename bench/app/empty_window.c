/* The floor for start-up: an empty GTK 4 window of Tavrin's size, filled with its brandColor
 * (#2b3244) by a drawing area as Tavrin's intro is. Like Tavrin it is a unique application on
 * the session bus. Built by startup.sh twice: as it stands, and linked with WebKitGTK
 * too, which shows what loading the engine's libraries costs before main. */
#include <gtk/gtk.h>

static void fill(GtkDrawingArea* area, cairo_t* cr, int width, int height, gpointer data) {
  (void)area, (void)width, (void)height, (void)data;
  cairo_set_source_rgb(cr, 0x2b / 255.0, 0x32 / 255.0, 0x44 / 255.0);
  cairo_paint(cr);
}

static void activate(GtkApplication* app, gpointer data) {
  (void)data;
  GtkWidget* window = gtk_application_window_new(app);
  gtk_window_set_default_size(GTK_WINDOW(window), 1024, 768);
  GtkWidget* area = gtk_drawing_area_new();
  gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(area), fill, NULL, NULL);
  gtk_window_set_child(GTK_WINDOW(window), area);
  gtk_window_present(GTK_WINDOW(window));
}

int main(void) {
  GtkApplication* app = gtk_application_new("io.github.tavrin.EmptyWindow", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
  int status = g_application_run(G_APPLICATION(app), 0, NULL);
  g_object_unref(app);
  return status;
}
