/* The floor for start-up: an empty GTK 4 window of Tavrin's size, filled with its brandColor
 * (#2b3244) by a drawing area as Tavrin's intro is. Like Tavrin it is a unique application on
 * the session bus. Built by startup.sh twice: as it stands, and linked with WebKitGTK
 * too, which shows what loading the engine's libraries costs before main. Built with
 * -DWITH_EMBLEM it also shows the intro's emblem, a FontAwesome glyph: what the first text (the
 * font machinery) costs. */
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
#ifdef WITH_EMBLEM
  GtkWidget* overlay = gtk_overlay_new();
  gtk_overlay_set_child(GTK_OVERLAY(overlay), area);
  GtkWidget* emblem = gtk_label_new("\xEF\x82\xAC");
  PangoAttrList* attrs = pango_attr_list_new();
  pango_attr_list_insert(attrs, pango_attr_family_new("FontAwesome"));
  pango_attr_list_insert(attrs, pango_attr_size_new_absolute(24 * PANGO_SCALE));
  gtk_label_set_attributes(GTK_LABEL(emblem), attrs);
  pango_attr_list_unref(attrs);
  gtk_widget_set_halign(emblem, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(emblem, GTK_ALIGN_CENTER);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), emblem);
  gtk_window_set_child(GTK_WINDOW(window), overlay);
#else
  gtk_window_set_child(GTK_WINDOW(window), area);
#endif
  gtk_window_present(GTK_WINDOW(window));
}

int main(void) {
  GtkApplication* app = gtk_application_new("io.github.tavrin.EmptyWindow", G_APPLICATION_DEFAULT_FLAGS);
  g_signal_connect(app, "activate", G_CALLBACK(activate), NULL);
  int status = g_application_run(G_APPLICATION(app), 0, NULL);
  g_object_unref(app);
  return status;
}
