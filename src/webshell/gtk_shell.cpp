// GTK 3 + WebKitGTK 4.1 implementation of the web-view shell. Every toolkit
// call of the shell lives in this file.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <utility>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridge.hpp"
#include "page_scripts.hpp"
#include "pinch.hpp"
#include "shell.hpp"
#include "window_state.hpp"

namespace kinetrix::shell {

namespace {

// Names the separate script world that holds the bridge's end of the page. create_web_view
// registers the message handler and the bridge script in this world, and deliver evaluates its
// script here, so all three must use the same name.
constexpr const char* kBridgeWorld = "kinetrix-bridge";
// The script-message signal detail "::kinetrix" in create_web_view is written out by hand and must
// match this name. The bridge script also looks the handler up as
// window.webkit.messageHandlers.kinetrix.
constexpr const char* kMessageHandler = "kinetrix";

// Runs work on the main thread (in place when already there).
void post_to_main(std::function<void()> work) {
  // The callback gets only one pointer, so the function is moved to the heap. The destroy notify
  // deletes it once the source is finished with it. A null context means the default main context.
  auto* owned = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Returning G_SOURCE_REMOVE makes the work run once.
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The toolkit's names of the cursor icons the page may ask for.
const char* cursor_name(std::string_view icon) {
  // Page names map to toolkit names. Most are the same; "hand" becomes "pointer" and "notAllowed"
  // becomes "not-allowed". An unknown name gives nullptr, which window_op turns into a refusal.
  static const std::pair<std::string_view, const char*> names[] = {
      {"default", "default"},     {"wait", "wait"},           {"progress", "progress"},
      {"pointer", "pointer"},     {"hand", "pointer"},        {"text", "text"},
      {"crosshair", "crosshair"}, {"move", "move"},           {"grab", "grab"},
      {"grabbing", "grabbing"},   {"notAllowed", "not-allowed"}, {"help", "help"},
  };
  for (const auto& [page, toolkit] : names) {
    if (page == icon) return toolkit;
  }
  return nullptr;
}

// Holds the state that every callback in this file shares. Its address is the user data of each
// signal and of the scheme handler, so it must outlive the main loop. Builder::run keeps it on its
// stack until gtk_main returns.
struct Window : WindowHost {
  config::AppContext context;
  CommandHandler handler;
  // Points at the Builder's own plug-in list and does not own it. on_decide_policy and
  // on_create_web_view walk it in order.
  const std::vector<std::unique_ptr<Plugin>>* plugins = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::unique_ptr<Bridge> bridge;
  PinchTracker pinch;
  // The window's normal (not maximised) frame and its maximised state, kept
  // in the state file a moment after each change and when the window closes.
  WindowState kept;
  // kept_before lets on_window_state undo a frame that on_configure recorded just before the
  // window reported itself maximised.
  WindowState kept_before;  // the frame before the latest change (see on_window_state)
  std::filesystem::path state_file;
  // Holds the id of the pending save timeout, or 0 when no save is pending.
  guint save_timer = 0;
  // GTK may place a window with client-side decorations a few pixels off the
  // position it was moved to, and report the place it shows: the difference
  // seen at the first report is taken off every report after it, so a kept
  // position opens the window where it was.
  std::optional<std::pair<int, int>> moved_to;
  // Holds the offset learned in on_configure. It is subtracted from every position reported
  // afterwards.
  int offset_x = 0;
  int offset_y = 0;

  // Does nothing until the toplevel exists.
  void present() override {
    if (!window) return;
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    // A server time lets the window manager put the window in front at once.
    GdkWindow* gdk_window = gtk_widget_get_window(window);
    // Without X11 the time stays GDK_CURRENT_TIME.
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
#endif
    gtk_window_present_with_time(GTK_WINDOW(window), time);
  }

  // Dispatches on the operation name. Any name not handled below gets the refusal from
  // unsupported_refusal.
  Reply window_op(std::string_view op, const Json& args) override {
    GtkWindow* w = GTK_WINDOW(window);
    // The idle callback is given the GtkWindow pointer itself, not the Window.
    if (op == "close") {
      // Answer first; the window goes once the answer is on its way.
      g_idle_add(
          [](gpointer data) -> gboolean {
            gtk_window_close(GTK_WINDOW(data));
            return G_SOURCE_REMOVE;
          },
          w);
      return Reply::success();
    }
    if (op == "minimize") {
      gtk_window_iconify(w);
      return Reply::success();
    }
    if (op == "maximize") {
      gtk_window_maximize(w);
      return Reply::success();
    }
    if (op == "unmaximize") {
      gtk_window_unmaximize(w);
      return Reply::success();
    }
    // The page-world script sends internal_toggle_maximize when the drag region is double-clicked.
    // It behaves the same as toggle_maximize.
    if (op == "toggle_maximize" || op == "internal_toggle_maximize") {
      if (gtk_window_is_maximized(w)) {
        gtk_window_unmaximize(w);
      } else {
        gtk_window_maximize(w);
      }
      return Reply::success();
    }
    if (op == "is_maximized") return Reply::success(static_cast<bool>(gtk_window_is_maximized(w)));
    if (op == "set_cursor_icon") {
      std::string refusal;
      // When string_arg yields nothing, the refusal text it filled in is returned to the page.
      const auto icon = string_arg(args, "value", "plugin:window|set_cursor_icon", refusal);
      if (!icon) return Reply::refusal(refusal);
      const char* name = cursor_name(*icon);
      if (!name) return Reply::refusal("The cursor icon " + *icon + " is not known.");
      // The cursor is set on the web view's GdkWindow so that it applies over the page. If the
      // view has no GdkWindow yet, nothing changes, but the call still succeeds.
      GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(view));
      if (gdk_window) {
        GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(gdk_window), name);
        gdk_window_set_cursor(gdk_window, cursor);
        if (cursor) g_object_unref(cursor);
      }
      return Reply::success();
    }
    // The page-world script sends this on a left-button press inside a drag region. The drag
    // starts from the pointer's current screen position as if button 1 were held.
    if (op == "start_dragging") {
      GdkDisplay* display = gtk_widget_get_display(window);
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return Reply::refusal("The window cannot be dragged without a pointer.");
      int x = 0;
      int y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
      return Reply::success();
    }
    return Reply::refusal(unsupported_refusal("window", op));
  }

  // Does nothing before the view exists and after Builder::run clears it.
  void deliver(const Json& message) override {
    if (!view) return;
    // The message is serialised to JSON text with invalid UTF-8 replaced. That text is then
    // serialised again as a JSON string, which makes a valid JavaScript string literal to pass as
    // the argument.
    const std::string text = message.dump(-1, ' ', false, Json::error_handler_t::replace);
    const std::string script = "globalThis.__kinetrixDeliver && globalThis.__kinetrixDeliver(" + Json(text).dump() + ");";
    // Runs in the bridge world, where the bridge script defines __kinetrixDeliver. The guard in
    // the script skips pages where it was never defined.
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, kBridgeWorld, nullptr, nullptr, nullptr,
                                        nullptr);
  }
};

// Returns an empty string when the property is missing or is not a string. The caller therefore
// sees an absent name the same as an empty one.
std::string js_property(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string out;
  if (value && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  if (value) g_object_unref(value);
  return out;
}

// One call of the page: {name, args (JSON text), page (the calling page's address)}.
gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  // WebKit passes the Window given at connect time as user data.
  auto* win = static_cast<Window*>(data);
  // The reply is answered later, possibly from another thread, so it is kept alive until the
  // posted closure answers and unrefs it.
  webkit_script_message_reply_ref(reply);
  // The answer is made in the message's own script context.
  auto* js = JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)));
  // Only the first call of respond answers; later calls return at once. Without this guard a
  // second answer would use a reply and a context already unreferenced. The flag is atomic and
  // shared because copies of respond may run on other threads.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  Respond respond = [reply, js, answered](Reply answer) {
    if (answered->exchange(true)) return;
    // The answer is built on the main thread, where the WebKit and JavaScriptCore objects live.
    post_to_main([reply, js, answer = std::move(answer)] {
      if (answer.ok) {
        // The value goes back as JSON text, which the bridge script turns back into a value with
        // JSON.parse.
        const std::string text = answer.value.dump(-1, ' ', false, Json::error_handler_t::replace);
        JSCValue* value = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, answer.error.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  };
  if (!jsc_value_is_object(message)) {
    respond(Reply::refusal("A call to the application must name its command."));
    return TRUE;
  }
  const std::string name = js_property(message, "name");
  if (name.empty()) {
    respond(Reply::refusal("A call to the application must name its command."));
    return TRUE;
  }
  // Parsing does not throw; bad text comes back discarded. A missing args property gives an empty
  // string, which is also refused here. The bridge script sends 'null' when stringify fails, and
  // that parses to a JSON null.
  Json args = Json::parse(js_property(message, "args"), nullptr, false);
  if (args.is_discarded()) {
    respond(Reply::refusal("The arguments of the call " + name + " are not valid JSON."));
    return TRUE;
  }
  // Holds the window's label and the address the bridge script reported.
  CallSource source{win->context.config.window.label, js_property(message, "page")};
  // The page the web view shows must be the application's own as well.
  const char* shown = webkit_web_view_get_uri(win->view);
  // When the view shows a page that is not the application's own, that address (or an empty one)
  // replaces the reported address. The bridge then judges the call by the page actually shown.
  if (!shown || !config::is_own_page(shown)) source.page_url = shown ? shown : "";
  // If the bridge already answered before throwing, the refusal below is dropped by the answered
  // flag.
  try {
    win->bridge->call(name, args, source, respond);
  } catch (const std::exception& e) {
    // A call that failed in an unforeseen way is still answered.
    respond(Reply::refusal("The call " + name + " failed: " + e.what()));
  }
  // TRUE means the message is handled; the answer always goes through respond.
  return TRUE;
}

// A touchpad pinch is taken before the web view's own handling, which would
// magnify the whole page with it; the page gets it as control-key wheel steps
// at the pinch's centre (pinch.hpp). GTK hands touchpad gestures to the
// widget under them without a capture phase: the view's "event" signal runs
// before the view's own handlers.
gboolean on_view_event(GtkWidget*, GdkEvent* event, gpointer data) {
  // Every other event goes on to the view's own handlers.
  if (event->type != GDK_TOUCHPAD_PINCH) return FALSE;
  auto* win = static_cast<Window*>(data);
  // Pinch events are still swallowed after Builder::run has cleared the view.
  if (!win->view) return TRUE;
  const GdkEventTouchpadPinch& pinch = event->touchpad_pinch;
  // Any phase other than begin, end or cancel counts as an update.
  PinchPhase phase = PinchPhase::update;
  if (pinch.phase == GDK_TOUCHPAD_GESTURE_PHASE_BEGIN) phase = PinchPhase::begin;
  if (pinch.phase == GDK_TOUCHPAD_GESTURE_PHASE_END) phase = PinchPhase::end;
  if (pinch.phase == GDK_TOUCHPAD_GESTURE_PHASE_CANCEL) phase = PinchPhase::cancel;
  // The centre in the view's own pixels.
  GtkWidget* view = GTK_WIDGET(win->view);
  GdkWindow* view_window = gtk_widget_get_window(view);
  double x = pinch.x;
  double y = pinch.y;
  // The event may belong to another GdkWindow. Its screen coordinates are then made relative to
  // the view's window origin.
  if (pinch.window != view_window && view_window) {
    int ox = 0;
    int oy = 0;
    gdk_window_get_origin(view_window, &ox, &oy);
    x = pinch.x_root - ox;
    y = pinch.y_root - oy;
  }
  // A widget with no GdkWindow of its own is placed within its parent's window, so its allocation
  // offset is removed.
  if (!gtk_widget_get_has_window(view)) {
    GtkAllocation a;
    gtk_widget_get_allocation(view, &a);
    x -= a.x;
    y -= a.y;
  }
  // The zoom level lets the tracker turn view pixels into page coordinates.
  const auto wheel = win->pinch.on_event(phase, pinch.scale, x, y, webkit_web_view_get_zoom_level(win->view));
  if (wheel) {
    const std::string script = pinch_wheel_script(*wheel);
    webkit_web_view_evaluate_javascript(win->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // Each pinch event is consumed, even when no wheel step comes out, so the view never magnifies
  // on its own.
  return TRUE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // Only the start of a load is reported to the bridge, and only for the application's own pages.
  if (event != WEBKIT_LOAD_STARTED) return;
  auto* win = static_cast<Window*>(data);
  const char* uri = webkit_web_view_get_uri(view);
  if (uri && config::is_own_page(uri)) win->bridge->page_loaded(uri);
}

void finish_not_found(WebKitURISchemeRequest* request, const char* uri) {
  GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such page: %s", uri);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Answers a request of the page origin from the embedded catalogue.
void serve_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* win = static_cast<const Window*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  char* host = nullptr;
  char* path = nullptr;
  // The path is kept percent-encoded for resolve_request. A request that does not split, or whose
  // host is not "localhost", is answered as not found.
  if (!g_uri_split(uri, G_URI_FLAGS_ENCODED, nullptr, nullptr, &host, nullptr, &path, nullptr,
                   nullptr, nullptr) ||
      host == nullptr || std::strcmp(host, "localhost") != 0) {
    g_free(host);
    g_free(path);
    finish_not_found(request, uri);
    return;
  }
  // A URI without a path is resolved as an empty path.
  const config::Asset* asset = config::resolve_request(win->context.assets, path ? path : "");
  g_free(host);
  g_free(path);
  // Both an unknown asset and one that fails to decode end as not found.
  auto bytes = asset ? config::decode(*asset) : std::nullopt;
  if (!bytes) {
    finish_not_found(request, uri);
    return;
  }
  // The decoded bytes move to the heap, and the GBytes frees them when its last reference goes.
  // The stream keeps a reference, so the data lives as long as WebKit reads it.
  auto* owned = new std::vector<unsigned char>(std::move(*bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer p) { delete static_cast<std::vector<unsigned char>*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
  // The content type is chosen from the asset's own path, not from the requested one.
  const std::string type(config::content_type_for(asset->path));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's references are dropped here. The response and the stream stay alive
  // through the references WebKit took.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

// Every navigation is put to the plug-ins in order; new windows never open in
// the application.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  // Response decisions get WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  const auto* win = static_cast<const Window*>(data);
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  bool allowed = true;
  // The first plug-in that refuses ends the loop, and later plug-ins are not asked.
  for (const auto& plugin : *win->plugins) {
    if (!plugin->on_navigation(uri ? uri : "")) {
      allowed = false;
      break;
    }
  }
  // A new-window action is ignored even when every plug-in allows it, although the plug-ins still
  // see its address. For example, a link with target _blank that all plug-ins accept still opens
  // nothing here.
  if (allowed && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// window.open comes here without a new-window decision first: its address is
// put to the plug-ins like any navigation (the guard may hand it to the
// system browser); no window is ever created.
GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  const auto* win = static_cast<const Window*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // The loop stops at the first refusal, like in on_decide_policy. Its outcome is not used any
  // further, since no view is made either way.
  for (const auto& plugin : *win->plugins) {
    if (!plugin->on_navigation(uri ? uri : "")) break;
  }
  // Returning nullptr tells WebKit not to create a new view.
  return nullptr;
}

std::string data_folder(const char* base) {
  // The result is the "kinetrix" folder under the given base.
  char* path = g_build_filename(base, "kinetrix", nullptr);
  std::string out(path);
  g_free(path);
  return out;
}

GdkPixbuf* icon_pixbuf(const config::WindowIcon& icon) {
  // The RGBA data is copied into the GBytes. The pixbuf keeps its own reference, so unreferencing
  // it here is fine. The data must hold at least kSize × kSize × 4 bytes.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, config::WindowIcon::kSize,
                                                config::WindowIcon::kSize, config::WindowIcon::kSize * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

WebKitWebView* create_web_view(Window& win, const RunOptions& options) {
  // Site data and cache go to separate per-user folders.
  const std::string data_dir = data_folder(g_get_user_data_dir());
  const std::string cache_dir = data_folder(g_get_user_cache_dir());
  WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  // The context keeps its own reference to the data manager, so the local one is dropped.
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data_manager);
  g_object_unref(data_manager);

  const std::string scheme(config::kPageScheme);
  // &win is the handler's data, so win must outlive the web context.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), serve_page_request, &win, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  // Marking the scheme secure and CORS-enabled treats the application's pages like pages of a
  // secure origin.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The handler is registered only in the bridge world. Scripts in the page's world therefore do
  // not see messageHandlers.kinetrix.
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kMessageHandler, kBridgeWorld);
  g_signal_connect(content, "script-message-with-reply-received::kinetrix", G_CALLBACK(on_script_message), &win);
  {
    // The bridge's end in its own script world, where page scripts cannot
    // reach it, and the page's end in the page's world.
    WebKitUserScript* bridge = webkit_user_script_new_for_world(
        page_scripts::kBridgeWorldScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, bridge);
    webkit_user_script_unref(bridge);
    WebKitUserScript* page = webkit_user_script_new(page_scripts::kPageWorldScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, page);
    webkit_user_script_unref(page);
  }
  // An optional extra script runs in the page's world at document end, after the two scripts
  // above, which run at document start.
  if (options.user_script) {
    WebKitUserScript* script = webkit_user_script_new(
        options.user_script->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }

  // The view keeps references to the context and the content manager, so the local ones are
  // dropped after.
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(web_context);

  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, options.console_to_stdout);
  // The page reaches files only through the dialog and file plug-ins.
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);

  // Every handler gets &win, the same pointer as the scheme handler.
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), &win);
  g_signal_connect(view, "create", G_CALLBACK(on_create_web_view), &win);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &win);
  return view;
}

void save_state_now(Window& win) {
  // Cancels any pending timed save, so no second save follows this one.
  if (win.save_timer) {
    g_source_remove(win.save_timer);
    win.save_timer = 0;
  }
  // Nothing is written while no size has been recorded (width 0) or when there is no state file.
  if (win.kept.width > 0 && !win.state_file.empty()) save_window_state(win.state_file, win.kept);
}

void save_state_soon(Window& win) {
  // Each call restarts the 400 ms timer. For example, a drag that fires configure events every few
  // milliseconds saves once, 400 ms after the last event.
  if (win.save_timer) g_source_remove(win.save_timer);
  win.save_timer = g_timeout_add(
      400,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Window*>(data);
        // The id is cleared first so that save_state_now does not try to remove the source that is
        // running now.
        w->save_timer = 0;
        save_state_now(*w);
        return G_SOURCE_REMOVE;
      },
      &win);
}

// These are the states in which the reported frame is not the normal one.
constexpr GdkWindowState kNotNormal = static_cast<GdkWindowState>(
    GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_TILED);

// The normal frame follows every move and resize made while the window is
// neither maximised, full-screen, tiled nor minimised.
gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* win = static_cast<Window*>(data);
  GdkWindow* gdk_window = gtk_widget_get_window(widget);
  // Returning FALSE lets GTK handle the event as well.
  if (!gdk_window || (gdk_window_get_state(gdk_window) & kNotNormal)) return FALSE;
  // The copy starts from kept so that the maximised flag carries over.
  WindowState now = win->kept;
  gtk_window_get_size(GTK_WINDOW(widget), &now.width, &now.height);
  int x = 0;
  int y = 0;
  gtk_window_get_position(GTK_WINDOW(widget), &x, &y);
  // The offset is learned from the first report after mapping that lies within 64 pixels of the
  // requested spot. For example, moved to (100,100) and reported at (126,137) gives an offset of
  // (26,37) and a kept position of (100,100). A larger difference on either axis is taken as a
  // real move, and moved_to stays set.
  if (win->moved_to && gtk_widget_get_mapped(widget)) {
    const int dx = x - win->moved_to->first;
    const int dy = y - win->moved_to->second;
    if (std::abs(dx) <= 64 && std::abs(dy) <= 64) {
      win->offset_x = dx;
      win->offset_y = dy;
      win->moved_to.reset();
    }
  }
  now.x = x - win->offset_x;
  now.y = y - win->offset_y;
  // An unchanged frame saves nothing and keeps kept_before as it was.
  if (now.width == win->kept.width && now.height == win->kept.height && now.x == win->kept.x && now.y == win->kept.y) {
    return FALSE;
  }
  win->kept_before = win->kept;
  win->kept = now;
  save_state_soon(*win);
  return FALSE;
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  auto* win = static_cast<Window*>(data);
  // Only a change of the maximised bit matters here.
  if (event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) {
    const bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    if (maximized && win->kept_before.width > 0) {
      // The window manager may report the maximised frame before it reports
      // the state: that frame is not the normal one.
      GdkDisplay* display = gtk_widget_get_display(widget);
      GdkMonitor* monitor = display ? gdk_display_get_monitor_at_window(display, gtk_widget_get_window(widget)) : nullptr;
      if (monitor) {
        GdkRectangle area;
        gdk_monitor_get_workarea(monitor, &area);
        // A kept frame that nearly fills the work area counts as the maximised one, and the
        // previous frame is restored. For example, a work area of 1920×1040 and a kept frame of
        // 1920×1010 pass both checks (1920 ≥ 1888 and 1010 ≥ 944).
        if (win->kept.width >= area.width - 32 && win->kept.height >= area.height - 96) {
          win->kept = WindowState{win->kept_before.width, win->kept_before.height, win->kept_before.x,
                                  win->kept_before.y, win->kept.maximized};
        }
      }
    }
    // The flag is saved whether the window was maximised or unmaximised.
    win->kept.maximized = maximized;
    save_state_soon(*win);
  }
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  // Saves at once instead of waiting for the timer. Returning FALSE lets the window close.
  save_state_now(*static_cast<Window*>(data));
  return FALSE;
}

// Opens the window where it was last time, fitted to today's monitors.
void restore_state(Window& win, GtkWindow* window, int default_width, int default_height) {
  // Holds the work area of each monitor, not its full bounds.
  std::vector<Area> monitors;
  if (GdkDisplay* display = gdk_display_get_default()) {
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkRectangle r;
      gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &r);
      monitors.push_back(Area{r.x, r.y, r.width, r.height});
    }
  }
  // place_window fits the saved frame to these areas, using the configured size as the default.
  const WindowState placed = place_window(load_window_state(win.state_file), default_width, default_height, monitors);
  gtk_window_set_default_size(window, placed.width, placed.height);
  // The window is moved only when both coordinates came back. moved_to then lets on_configure
  // learn the decoration offset.
  if (placed.x && placed.y) {
    gtk_window_move(window, *placed.x, *placed.y);
    win.moved_to = std::make_pair(*placed.x, *placed.y);
  }
  if (placed.maximized) gtk_window_maximize(window);
  // Both copies start from the placed frame, so the first change is measured from it.
  win.kept = placed;
  win.kept_before = placed;
}

GtkWidget* create_window(Window& win) {
  const config::WindowConfig& cfg = win.context.config.window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), cfg.title.c_str());
  // The frame is restored before the signal handlers are connected.
  restore_state(win, GTK_WINDOW(window), static_cast<int>(cfg.width), static_cast<int>(cfg.height));
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), &win);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), &win);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &win);
  if (cfg.hidden_title) {
    // A client-side title bar with the window buttons and no title text: the
    // closest GTK form of a transparent title bar over the page.
    GtkWidget* header = gtk_header_bar_new();
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(header), TRUE);
    // An empty label stands in for the title text.
    gtk_header_bar_set_custom_title(GTK_HEADER_BAR(header), gtk_label_new(nullptr));
    gtk_window_set_titlebar(GTK_WINDOW(window), header);
  }
  GdkPixbuf* icon = icon_pixbuf(win.context.icon);
  // The window keeps its own reference to the icon.
  gtk_window_set_icon(GTK_WINDOW(window), icon);
  g_object_unref(icon);
  // Destroying the window ends gtk_main, so Builder::run goes on to its final save.
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  return window;
}

}  // namespace

// By default, every command is refused with its name.
Builder::Builder()
    : handler_([](const std::string& command, const Json&, const CommandContext&, Respond respond) {
        respond(Reply::refusal("The command " + command + " is not known to the application."));
      }) {}

Builder& Builder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::options(RunOptions options) {
  options_ = std::move(options);
  return *this;
}

// Returns an error text when the display cannot be opened, and std::nullopt after the window has
// closed.
std::optional<std::string> Builder::run(config::AppContext context) {
  g_set_prgname("kinetrix");
  if (!gtk_init_check(nullptr, nullptr)) return "cannot open the display";

  // win lives on this stack frame for the whole main loop. Every callback and the scheme handler
  // hold its address.
  Window win;
  win.context = std::move(context);
  win.handler = handler_;
  win.plugins = &plugins_;
  win.state_file = window_state_file();
  AppInfo app{win.context.config.product_name, win.context.config.version, win.context.config.identifier,
              "tarball"};
  // The bridge gets win as its host for window operations and delivered messages. Its poster runs
  // work on the main thread.
  win.bridge = std::make_unique<Bridge>(win.context.permissions, handler_, plugins_, std::move(app), win);
  win.bridge->set_poster(post_to_main);
  g_set_application_name(win.context.config.product_name.c_str());

  win.window = create_window(win);
  // The view is made after the window, so the saved frame is already applied before anything is
  // shown.
  win.view = create_web_view(win, options_);
  gtk_container_add(GTK_CONTAINER(win.window), GTK_WIDGET(win.view));
  // Connected to the view's "event" signal, which runs before the view's own handlers.
  g_signal_connect(win.view, "event", G_CALLBACK(on_view_event), &win);
  gtk_widget_show_all(win.window);

  // The start address is the page origin followed by "/" and the configured path.
  const std::string start = std::string(config::kPageOrigin) + "/" + win.context.config.window.url;
  webkit_web_view_load_uri(win.view, start.c_str());
  gtk_main();
  // Saves any change still waiting on the timer.
  save_state_now(win);
  // With the view cleared, deliver and on_view_event do nothing after the loop ends.
  win.view = nullptr;
  return std::nullopt;
}

}  // namespace kinetrix::shell
