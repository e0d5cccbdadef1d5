// A GTK module for the pinch window test: it plays a touchpad inside the
// application. Once the page's title reads "kinetrix-pinch-ready" it puts a
// two-finger pinch (begin at scale 1, updates at 1.1, 1.25 and 1.5, end)
// centred at (200, 150) of the web view through GTK's own event dispatch, as
// the X server's touchpad gestures arrive. Loaded with GTK_MODULES=<path>.
#include <gtk/gtk.h>

#include <cstring>

namespace {

GtkWidget* find_web_view(GtkWidget* widget) {
  if (std::strcmp(G_OBJECT_TYPE_NAME(widget), "WebKitWebView") == 0) return widget;
  GtkWidget* found = nullptr;
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* l = children; l && !found; l = l->next) found = find_web_view(GTK_WIDGET(l->data));
    g_list_free(children);
  }
  return found;
}

void send_pinch(GtkWidget* view, GdkTouchpadGesturePhase phase, double scale) {
  constexpr double kX = 200;
  constexpr double kY = 150;
  GdkWindow* window = gtk_widget_get_window(view);
  GdkEvent* event = gdk_event_new(GDK_TOUCHPAD_PINCH);
  GdkEventTouchpadPinch& pinch = event->touchpad_pinch;
  pinch.window = GDK_WINDOW(g_object_ref(window));
  pinch.phase = static_cast<gint8>(phase);
  pinch.n_fingers = 2;
  pinch.time = GDK_CURRENT_TIME;
  pinch.x = kX;
  pinch.y = kY;
  pinch.scale = scale;
  int root_x = 0;
  int root_y = 0;
  gdk_window_get_root_coords(window, static_cast<int>(kX), static_cast<int>(kY), &root_x, &root_y);
  pinch.x_root = root_x;
  pinch.y_root = root_y;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  gdk_event_set_device(event, pointer);
  gdk_event_set_source_device(event, pointer);
  gtk_main_do_event(event);
  gdk_event_free(event);
}

int step = -1;

gboolean tick(gpointer) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWidget* view = nullptr;
  for (GList* l = toplevels; l && !view; l = l->next) view = find_web_view(GTK_WIDGET(l->data));
  g_list_free(toplevels);
  if (!view || !gtk_widget_get_window(view)) return G_SOURCE_CONTINUE;
  if (step < 0) {
    gchar* title = nullptr;
    g_object_get(view, "title", &title, nullptr);
    const bool ready = title && std::strcmp(title, "kinetrix-pinch-ready") == 0;
    g_free(title);
    if (!ready) return G_SOURCE_CONTINUE;
    step = 0;
  }
  static constexpr double kScales[] = {1.0, 1.1, 1.25, 1.5, 1.5};
  const GdkTouchpadGesturePhase phase = step == 0   ? GDK_TOUCHPAD_GESTURE_PHASE_BEGIN
                                        : step == 4 ? GDK_TOUCHPAD_GESTURE_PHASE_END
                                                    : GDK_TOUCHPAD_GESTURE_PHASE_UPDATE;
  send_pinch(view, phase, kScales[step]);
  return ++step < 5 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void gtk_module_init(gint*, gchar***) { g_timeout_add(100, tick, nullptr); }
