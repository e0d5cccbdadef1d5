// The shell's general plug-ins: native dialogs, the file system limited to the
// paths the dialogs handed out, the process, and the updater.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "shell.hpp"

namespace kinetrix::shell::plugins {

// The files the page may read and write: exactly the paths the dialogs handed
// out during the run. Paths are compared whole after resolving "." and "..",
// and symbolic links, so neither widens what was handed out.
class FileScope {
 public:
  void allow(std::string_view path);
  // The resolved path to use for I/O when `path` is absolute and was handed
  // out; nothing otherwise.
  std::optional<std::filesystem::path> resolve(std::string_view path) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> allowed_;
};

// The scope shared by the dialog and file plug-ins of the application.
std::shared_ptr<FileScope> shared_file_scope();

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialogRequest {
  bool save = false;
  bool multiple = false;
  std::string title;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

struct MessageRequest {
  std::string title;
  std::string message;
  std::string kind = "info";  // "info", "warning" or "error"
  std::string ok_label = "Ok";
  std::optional<std::string> cancel_label;
};

// Where the dialogs come from: the toolkit's native dialogs, or a script in tests.
class DialogBackend {
 public:
  virtual ~DialogBackend() = default;
  // `done` receives the chosen paths; none when the dialog was cancelled.
  virtual void choose(const FileDialogRequest& request, std::function<void(std::vector<std::string>)> done) = 0;
  // `done` receives the label of the pressed button (the cancel label, else
  // the ok label, when the dialog was closed without a button).
  virtual void message(const MessageRequest& request, std::function<void(std::string)> done) = 0;
};

// The toolkit's native dialogs (main thread).
std::shared_ptr<DialogBackend> native_dialogs();

std::unique_ptr<Plugin> dialog();
std::unique_ptr<Plugin> dialog(std::shared_ptr<FileScope> scope, std::shared_ptr<DialogBackend> backend);
std::unique_ptr<Plugin> fs();
std::unique_ptr<Plugin> fs(std::shared_ptr<FileScope> scope);
std::unique_ptr<Plugin> process();
std::unique_ptr<Plugin> updater(const config::UpdaterConfig& config);

// Replaces the file at `target` with `bytes` in one step: a temporary file in
// the same folder is written, flushed and renamed over the target, so readers
// see the old file or the new one, never a part.
void write_atomically(const std::filesystem::path& target, std::string_view bytes);

}  // namespace kinetrix::shell::plugins
