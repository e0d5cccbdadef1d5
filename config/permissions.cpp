/*
 * Builds the grant table of the main window and decides whether a bridge call may run.
 * build_grants expands each plug-in's operation list into "plugin:<plug-in>|<operation>" keys for
 * window "main". declared_grants keeps that list for the rest of the program, and
 * PermissionAuthority folds it into a map from key to the set of windows allowed. check refuses in
 * a fixed order: an unknown key, then a window outside the key's set, then a page that is_own_page
 * rejects. A call that passes all three gets nothing back.
 */
#include "permissions.hpp"

#include <algorithm>
#include <cctype>

namespace kinetrix::config {

namespace {

// Copies the text and lowercases it byte by byte; each char goes through unsigned char so that
// std::tolower never receives a negative value.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// Appends one grant per operation, all for window "main"; a repeated operation is kept here and
// only collapses when an authority is built from the list.
void add_all(std::vector<Grant>& out, std::string_view plugin, std::initializer_list<std::string_view> ops) {
  for (auto op : ops) {
    out.push_back(Grant{"plugin:" + std::string(plugin) + "|" + std::string(op), "main"});
  }
}

// The calls run in declared order. plugin:window|is_maximized is added twice, once with the window
// reads and once with the writes, so the list holds 115 grants that resolve to 114 keys.
std::vector<Grant> build_grants() {
  std::vector<Grant> g;
  // Core default sets.
  add_all(g, "app", {"version", "name", "shell_version", "identifier", "bundle_type",
                     "supports_multiple_windows", "register_listener", "remove_listener"});
  add_all(g, "event", {"listen", "unlisten", "emit", "emit_to"});
  add_all(g, "image", {"new", "from_bytes", "from_path", "rgba", "size"});
  add_all(g, "menu", {"new",          "append",      "prepend",   "insert",
                      "remove",       "remove_at",   "items",     "get",
                      "popup",        "create_default", "set_as_app_menu", "set_as_window_menu",
                      "set_as_windows_menu_for_nsapp", "set_as_help_menu_for_nsapp",
                      "text",         "set_text",    "is_enabled", "set_enabled",
                      "set_accelerator", "is_checked", "set_checked", "set_icon"});
  add_all(g, "path", {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname",
                      "basename", "is_absolute"});
  add_all(g, "resources", {"close"});
  add_all(g, "tray", {"new", "get_by_id", "remove_by_id", "set_icon", "set_menu", "set_tooltip", "set_title",
                      "set_visible", "set_temp_dir_path", "set_icon_as_template",
                      "set_icon_with_as_template", "set_show_menu_on_left_click"});
  add_all(g, "webview", {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"});
  add_all(g, "window", {"get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size",
                        "outer_size", "is_fullscreen", "is_minimized", "is_maximized", "is_focused",
                        "is_decorated", "is_resizable", "is_maximizable", "is_minimizable", "is_closable",
                        "is_visible", "is_enabled", "title", "current_monitor", "primary_monitor",
                        "monitor_from_point", "available_monitors", "cursor_position", "theme",
                        "is_always_on_top", "activity_name", "scene_identifier", "internal_toggle_maximize"});
  // Window writes, with is-maximised granted once more.
  add_all(g, "window", {"close", "maximize", "minimize", "set_cursor_icon", "start_dragging", "toggle_maximize",
                        "unmaximize", "is_maximized"});
  // Plug-in default sets and the file grants.
  add_all(g, "dialog", {"open", "save", "message"});
  add_all(g, "process", {"exit", "restart"});
  add_all(g, "updater", {"check", "download", "install", "download_and_install"});
  // Only these five fs operations are granted, so others such as read_file are refused by check.
  add_all(g, "fs", {"read_text_file", "write_text_file", "write_file", "open", "write"});
  // Where the application's back-end answers.
  add_all(g, "backend", {"location"});
  return g;
}

}  // namespace

const std::vector<Grant>& declared_grants() {
  // Built on the first call, with initialisation the language makes thread-safe, and shared after
  // that; the reference stays valid for the rest of the program.
  static const std::vector<Grant> grants = build_grants();
  return grants;
}

bool is_own_page(std::string_view url) {
  // Only the shell's own scheme counts: its handler is the one thing that
  // serves it. Any http(s) host, "<scheme>.localhost" included, resolves to
  // whatever the network or a local process puts there.
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  if (lower(url.substr(0, colon)) != kPageScheme) return false;
  std::string_view rest = url.substr(colon + 1);
  // An authority part is required, so "kinetrix:localhost" is refused.
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  // This is an exact match without case. A user part ("evil@localhost"), a port ("localhost:8080")
  // or a longer host ("localhost.example.com") stays in the authority and makes it differ.
  return lower(authority) == "localhost";
}

PermissionAuthority::PermissionAuthority() : PermissionAuthority(declared_grants()) {}

PermissionAuthority::PermissionAuthority(const std::vector<Grant>& grants) {
  // operator[] creates the entry on a key's first grant, and the set ignores a window that is
  // already present; this is how the doubled key becomes one entry.
  for (const auto& grant : grants) entries_[grant.key].insert(grant.window);
}

std::vector<std::string> PermissionAuthority::keys() const {
  std::vector<std::string> out;
  out.reserve(entries_.size());
  // std::map iterates in key order, so the result is sorted and has no repeats.
  for (const auto& [key, windows] : entries_) out.push_back(key);
  return out;
}

// The std::less<> comparator lets find take the string_view directly, without building a
// std::string.
bool PermissionAuthority::contains(std::string_view key) const { return entries_.find(key) != entries_.end(); }

std::string foreign_page_refusal(std::string_view name) {
  return "The call " + std::string(name) +
         " was refused because it did not come from one of the application's own pages.";
}

std::optional<std::string> PermissionAuthority::check(std::string_view key, std::string_view window_label,
                                                      std::string_view page_url) const {
  // An unknown key gets this sentence whatever the window or URL, because the window and page
  // tests come after it.
  const auto it = entries_.find(key);
  if (it == entries_.end()) {
    return "The operation " + std::string(key) + " is not permitted for the application's pages.";
  }
  // The window set uses the default comparator, so the label is turned into a std::string for the
  // lookup; labels must match exactly.
  if (!it->second.contains(std::string(window_label))) {
    return "The operation " + std::string(key) + " is not permitted for the window " + std::string(window_label) +
           ".";
  }
  // The refusal names the key as the call.
  if (!is_own_page(page_url)) return foreign_page_refusal(key);
  return std::nullopt;
}

}  // namespace kinetrix::config
