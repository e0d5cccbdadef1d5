// The shell's general plug-ins: native dialogs, the file system limited to the
// paths the dialogs handed out, the process, and the updater.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell.hpp"

namespace kinetrix::shell::plugins {

// What a dialog handed out a file for: an open dialog for reading, a save
// dialog for reading and writing.
enum class FileAccess { Read, ReadWrite };

// The files the page may read and write: exactly the paths the dialogs handed
// out during the run. A path asked for is compared whole with the handed-out
// ones after removing ".", ".." and doubled separators (links are not
// followed for this), and the file is then reached only through its folder as
// it was when handed out, with no symbolic link followed at any component: a
// folder swapped for a link later leads nowhere.
class FileScope {
 public:
  // `kernel_resolve` false: the no-link walk is done component by component
  // even where the kernel could do it in one call (tests).
  explicit FileScope(bool kernel_resolve = true) : kernel_resolve_(kernel_resolve) {}

  // Hands out `path` (absolute); a later save of a file that was opened makes
  // it writable, nothing makes a writable file read-only again.
  void allow(std::string_view path, FileAccess access);

  struct Entry {
    std::filesystem::path folder;  // links resolved when handed out
    std::string name;              // the file's name in that folder
    bool writable = false;
  };
  // The handed-out file `path` names; nothing when it names none.
  std::optional<Entry> find(std::string_view path) const;

  // The folder of an entry opened with no symbolic link followed at any
  // component (an O_PATH descriptor); -errno on failure, -ELOOP when a
  // component is now a link.
  int open_folder(const Entry& entry) const;

 private:
  bool kernel_resolve_;
  mutable std::mutex mutex_;
  std::map<std::string, Entry> allowed_;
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

// Replaces the file `name` in the folder `folder` (a descriptor) with `bytes`
// in one step: a temporary file in that folder is written, flushed and renamed
// over it, so readers see the old file or the new one, never a part. Keeps
// the old file's permissions. Throws std::system_error; ELOOP when `name` is
// a symbolic link, which is never written through.
void write_atomically(int folder, const std::string& name, std::string_view bytes);

// The same replacement fed in pieces: a temporary file beside `name` takes
// the pieces, and finish() flushes it and renames it over the file. A writer
// destroyed before finish() removes its temporary file, leaving the old file
// as it was. `folder` is duplicated, not taken. Throws std::system_error.
class PieceWriter {
 public:
  PieceWriter(int folder, std::string name);
  ~PieceWriter();
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;

  void append(std::string_view bytes);
  void finish();

 private:
  void open_temp();
  [[noreturn]] void give_up(int err);

  int folder_ = -1;
  std::string name_;
  std::string temp_;
  int fd_ = -1;
};

}  // namespace kinetrix::shell::plugins
