// The toolkit's native open, save and message dialogs.
#include <gtk/gtk.h>

#include <cctype>

#include "plugins.hpp"

namespace kinetrix::shell::plugins {

namespace {

// Picks the window the dialogs sit over: the first visible top-level window that is active, or
// else the last visible one the toolkit lists. The type test skips popups. With none, nullptr is
// returned and the dialog has no parent.
GtkWindow* parent_window() {
  GtkWindow* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* it = windows; it; it = it->next) {
    auto* w = GTK_WINDOW(it->data);
    if (gtk_window_get_window_type(w) == GTK_WINDOW_TOPLEVEL && gtk_widget_get_visible(GTK_WIDGET(w))) {
      found = w;
      if (gtk_window_is_active(w)) break;
    }
  }
  // Only the list is freed; the windows belong to the toolkit.
  g_list_free(windows);
  return found;
}

// "*.json" and its upper-case form, since the file system tells them apart.
void add_patterns(GtkFileFilter* filter, const std::string& extension) {
  // Traced: "Json" gives "*.json", "*.JSON" and "*.Json"; "json" gives the first two; "123" gives
  // one pattern, since its upper and lower forms are equal.
  std::string lower = extension;
  std::string upper = extension;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  gtk_file_filter_add_pattern(filter, ("*." + lower).c_str());
  if (upper != lower) gtk_file_filter_add_pattern(filter, ("*." + upper).c_str());
  if (extension != lower && extension != upper) gtk_file_filter_add_pattern(filter, ("*." + extension).c_str());
}

// Carries the caller's callback from choose to the response handler; one is allocated per dialog
// and deleted there after the callback runs.
struct ChooseJob {
  std::function<void(std::vector<std::string>)> done;
};

// Called once the chooser closes. Only an accept yields paths; cancelling or closing answers an
// empty list. Each name the toolkit returns is copied into the vector and freed, then the job and
// the reference that choose held on the dialog are released.
void on_choose_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* job = static_cast<ChooseJob*>(data);
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it; it = it->next) {
      paths.emplace_back(static_cast<char*>(it->data));
      g_free(it->data);
    }
    g_slist_free(files);
  }
  job->done(std::move(paths));
  delete job;
  g_object_unref(dialog);
}

struct MessageJob {
  std::function<void(std::string)> done;
  std::string ok;
  std::optional<std::string> cancel;
};

// Any response other than OK, including closing the window, answers the cancel label, or the OK
// label when there is no cancel button.
void on_message_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* job = static_cast<MessageJob*>(data);
  const std::string pressed = response == GTK_RESPONSE_OK ? job->ok : job->cancel.value_or(job->ok);
  job->done(pressed);
  delete job;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

class NativeDialogs final : public DialogBackend {
 public:
  void choose(const FileDialogRequest& request, std::function<void(std::vector<std::string>)> done) override {
    const GtkFileChooserAction action = request.save ? GTK_FILE_CHOOSER_ACTION_SAVE : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* title = !request.title.empty() ? request.title.c_str() : (request.save ? "Save File" : "Open File");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title, parent_window(), action, request.save ? "_Save" : "_Open", "_Cancel");
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, request.multiple);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const auto& f : request.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& e : f.extensions) add_patterns(filter, e);
      gtk_file_chooser_add_filter(chooser, filter);
    }
    // An absolute default path that is a folder is opened as it is; any other absolute path opens
    // its parent folder and, for saving, fills in its last part as the name. A relative path is
    // used only as the name a save suggests, and opening ignores it.
    if (request.default_path && !request.default_path->empty()) {
      const std::string& path = *request.default_path;
      if (g_path_is_absolute(path.c_str())) {
        char* folder = g_path_get_dirname(path.c_str());
        char* base = g_path_get_basename(path.c_str());
        if (g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
          gtk_file_chooser_set_current_folder(chooser, path.c_str());
        } else {
          gtk_file_chooser_set_current_folder(chooser, folder);
          if (request.save) gtk_file_chooser_set_current_name(chooser, base);
        }
        g_free(folder);
        g_free(base);
      } else if (request.save) {
        gtk_file_chooser_set_current_name(chooser, path.c_str());
      }
    }
    // From here the response handler owns the job and releases the dialog, so neither is freed in
    // this method.
    g_signal_connect(dialog, "response", G_CALLBACK(on_choose_response), new ChooseJob{std::move(done)});
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  void message(const MessageRequest& request, std::function<void(std::string)> done) override {
    GtkMessageType type = GTK_MESSAGE_INFO;
    if (request.kind == "warning") type = GTK_MESSAGE_WARNING;
    if (request.kind == "error") type = GTK_MESSAGE_ERROR;
    // A cancel button turns an info box into a question; warnings and errors keep their kind.
    if (request.cancel_label) type = request.kind == "info" ? GTK_MESSAGE_QUESTION : type;
    GtkWidget* dialog = gtk_message_dialog_new(parent_window(), GTK_DIALOG_MODAL, type, GTK_BUTTONS_NONE, "%s",
                                               request.message.c_str());
    if (!request.title.empty()) gtk_window_set_title(GTK_WINDOW(dialog), request.title.c_str());
    // Cancel is added first so it stands before OK; OK is the default response, so pressing Enter
    // answers the OK label.
    if (request.cancel_label) gtk_dialog_add_button(GTK_DIALOG(dialog), request.cancel_label->c_str(), GTK_RESPONSE_CANCEL);
    gtk_dialog_add_button(GTK_DIALOG(dialog), request.ok_label.c_str(), GTK_RESPONSE_OK);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    auto* job = new MessageJob{std::move(done), request.ok_label, request.cancel_label};
    g_signal_connect(dialog, "response", G_CALLBACK(on_message_response), job);
    gtk_widget_show(dialog);
  }
};

}  // namespace

std::shared_ptr<DialogBackend> native_dialogs() { return std::make_shared<NativeDialogs>(); }

}  // namespace kinetrix::shell::plugins
