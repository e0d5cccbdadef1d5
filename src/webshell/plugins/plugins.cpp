/*
 * Serves three plugins to the page: dialog, whose open and save choices are recorded in a file
 * scope; fs, which reads and writes only files found in that scope; and process, which exits or
 * restarts the application. The default factories give dialog and fs the same scope, so a chosen
 * path becomes readable, and writable if it came from a save dialog. Each file call finds its path
 * in the scope, opens the recorded folder without following links, then opens the file by name
 * inside it. Writes go to a temporary file renamed over the old one, sent whole or as numbered
 * pieces.
 */
#include "plugins.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kinetrix::shell::plugins {

namespace fsys = std::filesystem;

namespace {

// The most a read hands the page, whatever limit the page gives.
constexpr std::uintmax_t kMaxTextFile = 256u * 1024u * 1024u;

// Accepts only well-formed UTF-8: a lead byte sets how many continuation bytes follow, their low
// six bits are gathered into the code point, and overlong forms, surrogates and values past
// 0x10FFFF are refused. Traced: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9, kept; C0 80 gives 0, below
// 0x80 for a two-byte form, refused.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      // A sequence cut off by the end of the text is refused.
      if (i + k >= s.size()) return false;
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += n + 1;
  }
  return true;
}

std::string errno_text(int err) { return std::strerror(err); }

std::string out_of_scope(std::string_view path) {
  return "The file " + std::string(path) +
         " was not chosen in a dialog during this run, so the application may not use it.";
}

std::string read_only(std::string_view path) {
  return "The file " + std::string(path) +
         " was chosen to be opened, not saved, so the application may not write it.";
}

// A size limit as people read it: whole mebibytes as such, else bytes.
std::string size_text(std::uintmax_t bytes) {
  constexpr std::uintmax_t kMiB = 1024u * 1024u;
  // Traced: 268435456 gives "256 MiB", 1536 gives "1536 bytes", 1 gives "1 byte".
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

// ---------------------------------------------------------------- dialog

std::vector<FileFilter> read_filters(const Json& args) {
  // Filters that are not objects, and filters left with no non-empty extension, are dropped; a
  // missing name stays empty.
  std::vector<FileFilter> out;
  if (!args.contains("filters") || !args["filters"].is_array()) return out;
  for (const auto& f : args["filters"]) {
    if (!f.is_object()) continue;
    FileFilter filter;
    if (f.contains("name") && f["name"].is_string()) filter.name = f["name"].get<std::string>();
    if (f.contains("extensions") && f["extensions"].is_array()) {
      for (const auto& e : f["extensions"]) {
        if (e.is_string() && !e.get<std::string>().empty()) filter.extensions.push_back(e.get<std::string>());
      }
    }
    if (!filter.extensions.empty()) out.push_back(std::move(filter));
  }
  return out;
}

bool flag(const Json& args, const char* key) {
  // Only a JSON true counts; a string or a number is taken as false.
  return args.contains(key) && args[key].is_boolean() && args[key].get<bool>();
}

std::string optional_string(const Json& args, const char* key, std::string fallback = {}) {
  // A value that is absent or not a string gives the fallback.
  if (args.contains(key) && args[key].is_string()) return args[key].get<std::string>();
  return fallback;
}

class DialogPlugin final : public Plugin {
 public:
  DialogPlugin(std::shared_ptr<FileScope> scope, std::shared_ptr<DialogBackend> backend)
      : scope_(std::move(scope)), backend_(std::move(backend)) {}
  std::string_view name() const override { return "dialog"; }

  void invoke(std::string_view op, const Json& args, const PluginContext&, Respond respond) override {
    if (op == "open" || op == "save") {
      FileDialogRequest request;
      request.save = op == "save";
      // Several files only for opening; a save dialog answers one path.
      request.multiple = !request.save && flag(args, "multiple");
      if (flag(args, "directory")) {
        respond(Reply::refusal("Choosing a folder is not supported on this platform."));
        return;
      }
      request.title = optional_string(args, "title");
      if (args.contains("defaultPath") && args["defaultPath"].is_string()) {
        request.default_path = args["defaultPath"].get<std::string>();
      }
      request.filters = read_filters(args);
      const bool multiple = request.multiple;
      const bool save = request.save;
      // The lambda keeps its own copies of the scope and of respond, so both stay alive until the
      // dialog answers.
      auto scope = scope_;
      backend_->choose(request, [scope, multiple, save, respond](std::vector<std::string> paths) {
        // Nothing chosen answers a success with no value and grants nothing.
        if (paths.empty()) {
          respond(Reply::success());
          return;
        }
        // Only a save dialog hands out a file for writing.
        for (const auto& p : paths) scope->allow(p, save ? FileAccess::ReadWrite : FileAccess::Read);
        // The paths are granted before the answer goes out, so the page can use them at once;
        // without multiple only the first path is returned.
        if (multiple) {
          respond(Reply::success(paths));
        } else {
          respond(Reply::success(paths.front()));
        }
      });
      return;
    }
    if (op == "message") {
      std::string refusal;
      const auto message = string_arg(args, "message", "plugin:dialog|message", refusal);
      if (!message) {
        respond(Reply::refusal(refusal));
        return;
      }
      MessageRequest request;
      request.message = *message;
      request.title = optional_string(args, "title");
      // The kind defaults to info and must be one of the three that the native backend turns into
      // a message type.
      request.kind = optional_string(args, "kind", "info");
      if (request.kind != "info" && request.kind != "warning" && request.kind != "error") {
        respond(Reply::refusal("The dialog kind " + request.kind + " is not one of info, warning and error."));
        return;
      }
      // Buttons: {ok, cancel} labels, or the labels as okLabel and cancelLabel.
      if (args.contains("buttons") && args["buttons"].is_object()) {
        // Either form defaults the OK label to "Ok"; with no cancel label the dialog shows a
        // single button.
        request.ok_label = optional_string(args["buttons"], "ok", "Ok");
        if (args["buttons"].contains("cancel") && args["buttons"]["cancel"].is_string()) {
          request.cancel_label = args["buttons"]["cancel"].get<std::string>();
        }
      } else {
        request.ok_label = optional_string(args, "okLabel", "Ok");
        if (args.contains("cancelLabel") && args["cancelLabel"].is_string()) {
          request.cancel_label = args["cancelLabel"].get<std::string>();
        }
      }
      // The page gets the label of the button pressed, not a boolean.
      backend_->message(request, [respond](std::string pressed) { respond(Reply::success(pressed)); });
      return;
    }
    // Any other operation goes to the base class, here with an empty context.
    Plugin::invoke(op, args, {}, std::move(respond));
  }

 private:
  std::shared_ptr<FileScope> scope_;
  std::shared_ptr<DialogBackend> backend_;
};

// ---------------------------------------------------------------- fs

class FsPlugin final : public Plugin {
 public:
  explicit FsPlugin(std::shared_ptr<FileScope> scope) : scope_(std::move(scope)) {}
  std::string_view name() const override { return "fs"; }

  void invoke(std::string_view op, const Json& args, const PluginContext& context, Respond respond) override {
    if (op == "read_text_file") {
      respond(read_text(args));
    } else if (op == "write_text_file" || op == "write_file") {
      respond(write(op, args));
    } else if (op == "open") {
      respond(open_pieces(args));
    } else if (op == "write") {
      respond(write_piece(args));
    } else {
      Plugin::invoke(op, args, context, std::move(respond));
    }
  }

 private:
  // The handed-out file the call names, or the refusal.
  std::optional<FileScope::Entry> target(std::string_view call, const Json& args, std::string& path,
                                         Reply& refusal) const {
    // A call is refused unless path is a string, absolute, and found in the scope; the scope
    // compares lexically normal forms, so /a/./b finds a grant made for /a/b.
    std::string sentence;
    const auto p = string_arg(args, "path", call, sentence);
    if (!p) {
      refusal = Reply::refusal(sentence);
      return std::nullopt;
    }
    path = *p;
    if (!fsys::path(path).is_absolute()) {
      refusal = Reply::refusal("The path " + path + " is not an absolute path.");
      return std::nullopt;
    }
    auto entry = scope_->find(path);
    if (!entry) refusal = Reply::refusal(out_of_scope(path));
    return entry;
  }

  // The entry's folder, or the refusal for `verb` ("read", "write").
  std::optional<int> folder(const FileScope::Entry& entry, const std::string& path, const char* verb,
                            Reply& refusal) const {
    // open_folder answers a descriptor or a negative errno; ELOOP means a link now stands where a
    // recorded folder was.
    const int fd = scope_->open_folder(entry);
    if (fd >= 0) return fd;
    refusal = Reply::refusal(fd == -ELOOP ? "Could not " + std::string(verb) + " " + path +
                                                ": a folder on its path has been replaced by a symbolic link."
                                          : "Could not " + std::string(verb) + " " + path + ": " + errno_text(-fd) + ".");
    return std::nullopt;
  }

  Reply read_text(const Json& args) const {
    const char* call = "plugin:fs|read_text_file";
    std::string path;
    Reply refusal;
    const auto entry = target(call, args, path, refusal);
    if (!entry) return refusal;
    // The caller's limit, within the shell's own.
    std::uintmax_t limit = kMaxTextFile;
    // maxBytes must be a non-negative whole number and can only lower the 256 MiB cap. Traced:
    // 1000 gives a limit of 1000, while 10^12 stays at 268435456.
    if (args.contains("maxBytes")) {
      const Json& max = args["maxBytes"];
      if (!max.is_number_unsigned() && !(max.is_number_integer() && max.get<long long>() >= 0)) {
        return Reply::refusal(std::string("The argument maxBytes of the call ") + call +
                              " must be a whole number of bytes.");
      }
      limit = std::min<std::uintmax_t>(limit, max.get<std::uintmax_t>());
    }
    const auto dir = folder(*entry, path, "read", refusal);
    if (!dir) return refusal;
    // Not following a link, and not waiting on a pipe.
    const int fd = ::openat(*dir, entry->name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    // errno is saved before close can change it.
    const int open_error = errno;
    ::close(*dir);
    if (fd < 0) {
      // With O_NOFOLLOW a link at the file's name fails with ELOOP, which is reported as the file
      // being outside the scope.
      if (open_error == ELOOP) return Reply::refusal(out_of_scope(path));
      return Reply::refusal("Could not read " + path + ": " + errno_text(open_error) + ".");
    }
    struct stat st {};
    // Folders, devices and pipes, which O_NONBLOCK opened without waiting, are refused here.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return Reply::refusal("Could not read " + path + ": it is not a regular file.");
    }
    const std::string too_large = "Could not read " + path + ": the file is larger than " + size_text(limit) + ".";
    // The size is checked before reading, and the read loop checks again since the file may grow.
    if (static_cast<std::uintmax_t>(st.st_size) > limit) {
      ::close(fd);
      return Reply::refusal(too_large);
    }
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
      // One byte past the limit tells a file that grew meanwhile.
      const std::uintmax_t room = limit + 1 - text.size();
      const ssize_t n = ::read(fd, buffer, static_cast<std::size_t>(std::min<std::uintmax_t>(sizeof buffer, room)));
      if (n < 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        return Reply::refusal("Could not read " + path + ": " + errno_text(err) + ".");
      }
      if (n == 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      if (text.size() > limit) {
        ::close(fd);
        return Reply::refusal(too_large);
      }
    }
    ::close(fd);
    // Text that is not valid UTF-8 is refused rather than altered.
    if (!valid_utf8(text)) return Reply::refusal("The file " + path + " is not UTF-8 text.");
    return Reply::success(text);
  }

  Reply write(std::string_view op, const Json& args) const {
    const std::string call = "plugin:fs|" + std::string(op);
    std::string path;
    Reply refusal;
    const auto entry = target(call, args, path, refusal);
    if (!entry) return refusal;
    // Only a file granted from a save dialog may be written.
    if (!entry->writable) return Reply::refusal(read_only(path));
    std::string sentence;
    const auto data = string_arg(args, "data", call, sentence);
    if (!data) return Reply::refusal(sentence);
    std::string bytes;
    if (op == "write_file") {
      // The bytes travel as standard base64.
      bytes.resize(data->size() / 4 * 3 + 3);
      std::size_t len = 0;
      // A non-zero result refuses the write before any file is touched.
      if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), data->data(),
                            data->size(), nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return Reply::refusal("The data for " + path + " is not valid base64.");
      }
      bytes.resize(len);
    } else {
      bytes = *data;
    }
    const auto dir = folder(*entry, path, "write", refusal);
    if (!dir) return refusal;
    int error = 0;
    // write_atomically reports failures as std::system_error carrying an errno; any other
    // exception closes the folder and is rethrown.
    try {
      write_atomically(*dir, entry->name, bytes);
    } catch (const std::system_error& e) {
      error = e.code().value();
    } catch (...) {
      ::close(*dir);
      throw;
    }
    ::close(*dir);
    if (error == 0) return Reply::success();
    // ELOOP comes from a link put at the file's name, EISDIR from anything there that is not a
    // regular file.
    if (error == ELOOP) return Reply::refusal(out_of_scope(path));
    if (error == EISDIR) return Reply::refusal("Could not write " + path + ": it is not a regular file.");
    return Reply::refusal("Could not write " + path + ": " + errno_text(error) + ".");
  }

  // A large file written in pieces: `open` {path} answers a number that the
  // pieces name; `write` {rid, data (base64), last} appends one, and the last
  // one puts the file in place in one step. A failed piece, or a new page,
  // drops the unfinished file and leaves the old one as it was.
  struct Pending {
    // The path is kept for the refusal sentences; the writer owns the temporary file, which its
    // destructor removes unless finish has renamed it.
    std::string path;
    std::unique_ptr<PieceWriter> writer;
  };
  // At most eight unfinished files at once; open refuses a ninth.
  static constexpr std::size_t kMaxPending = 8;

  Reply open_pieces(const Json& args) {
    const char* call = "plugin:fs|open";
    std::string path;
    Reply refusal;
    const auto entry = target(call, args, path, refusal);
    if (!entry) return refusal;
    if (!entry->writable) return Reply::refusal(read_only(path));
    // The count check, the writer's creation and the new number all happen under one lock, so the
    // cap holds when calls run concurrently.
    std::lock_guard lock(pending_mutex_);
    if (pending_.size() >= kMaxPending) {
      return Reply::refusal("Could not write " + path + ": too many files are being written at once.");
    }
    const auto dir = folder(*entry, path, "write", refusal);
    if (!dir) return refusal;
    std::unique_ptr<PieceWriter> writer;
    int error = 0;
    try {
      // PieceWriter duplicates the folder descriptor and creates its temporary file now, so the
      // folder can be closed right after.
      writer = std::make_unique<PieceWriter>(*dir, entry->name);
    } catch (const std::system_error& e) {
      error = e.code().value();
    }
    ::close(*dir);
    if (error != 0) return write_refusal(path, error);
    // Numbers start at 1 and are not reused during a run, even after on_page_load.
    const std::int64_t rid = ++last_rid_;
    pending_.emplace(rid, Pending{path, std::move(writer)});
    return Reply::success(rid);
  }

  Reply write_piece(const Json& args) {
    const std::string call = "plugin:fs|write";
    if (!args.contains("rid") || !args["rid"].is_number_integer()) {
      return Reply::refusal("The argument rid of the call " + call + " must be a whole number.");
    }
    std::string sentence;
    const auto data = string_arg(args, "data", call, sentence);
    if (!data) return Reply::refusal(sentence);
    // last counts only as a JSON true; any other value keeps the file open for more pieces.
    const bool last = args.contains("last") && args["last"].is_boolean() && args["last"].get<bool>();
    std::lock_guard lock(pending_mutex_);
    const auto it = pending_.find(args["rid"].get<std::int64_t>());
    if (it == pending_.end()) return Reply::refusal("There is no file being written under that number.");
    // The path is copied because erasing the entry below destroys it before the refusal is built.
    const std::string path = it->second.path;
    std::string bytes(data->size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), data->data(), data->size(),
                          nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
      // Bad base64 drops the whole file: erasing the entry destroys its writer, which removes the
      // temporary file and leaves the old one untouched.
      pending_.erase(it);
      return Reply::refusal("The data for " + path + " is not valid base64.");
    }
    bytes.resize(len);
    try {
      it->second.writer->append(bytes);
      if (last) {
        // finish syncs, closes and renames; only then is the entry dropped, so a piece sent after
        // the last finds no number.
        it->second.writer->finish();
        pending_.erase(it);
      }
    } catch (const std::system_error& e) {
      // Any failure in append or finish also drops the entry; give_up has already removed the
      // temporary file.
      pending_.erase(it);
      return write_refusal(path, e.code().value());
    }
    return Reply::success();
  }

  static Reply write_refusal(const std::string& path, int error) {
    if (error == ELOOP) return Reply::refusal(out_of_scope(path));
    if (error == EISDIR) return Reply::refusal("Could not write " + path + ": it is not a regular file.");
    return Reply::refusal("Could not write " + path + ": " + errno_text(error) + ".");
  }

 public:
  void on_page_load(std::string_view) override {
    std::lock_guard lock(pending_mutex_);
    // Every unfinished file is dropped with its temporary file, so a reloaded page cannot finish a
    // write begun before.
    pending_.clear();
  }

 private:
  std::shared_ptr<FileScope> scope_;
  std::mutex pending_mutex_;
  std::map<std::int64_t, Pending> pending_;
  // Read and changed only under pending_mutex_.
  std::int64_t last_rid_ = 0;
};

// ---------------------------------------------------------------- process

std::string executable_path() {
  char buffer[PATH_MAX];
  // readlink does not end the text with a nul, so the count it answers sets the length; a failure
  // gives an empty path, which restart refuses.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::string(buffer, static_cast<std::size_t>(n));
}

class ProcessPlugin final : public Plugin {
 public:
  // The executable's path is taken at start: after an update has replaced the
  // application folder the same path names the new version.
  ProcessPlugin() : executable_(executable_path()) {}
  std::string_view name() const override { return "process"; }

  void invoke(std::string_view op, const Json& args, const PluginContext& context, Respond respond) override {
    if (op == "exit") {
      // code is optional and defaults to 0; it must lie in 0 to 255. The success reply is sent
      // before the process ends; stdio buffers are flushed and exit runs static destructors.
      int code = 0;
      if (args.contains("code")) {
        if (!args["code"].is_number_integer() || args["code"].get<long long>() < 0 ||
            args["code"].get<long long>() > 255) {
          respond(Reply::refusal("The argument code of the call plugin:process|exit must be a whole number from 0 to 255."));
          return;
        }
        code = args["code"].get<int>();
      }
      respond(Reply::success());
      std::fflush(nullptr);
      std::exit(code);
    }
    if (op == "restart") {
      if (executable_.empty()) {
        respond(Reply::refusal("Could not restart the application: its executable was not found."));
        return;
      }
      std::fflush(nullptr);
      // The program starts again with its path as the only argument. execv returns only on
      // failure, so only a failed restart is answered.
      char* argv[] = {executable_.data(), nullptr};
      ::execv(executable_.c_str(), argv);
      respond(Reply::refusal("Could not restart the application: " + errno_text(errno) + "."));
      return;
    }
    Plugin::invoke(op, args, context, std::move(respond));
  }

 private:
  std::string executable_;
};

}  // namespace

// Created once on first call; every caller shares the same scope for the whole run.
std::shared_ptr<FileScope> shared_file_scope() {
  static const auto scope = std::make_shared<FileScope>();
  return scope;
}

// The default factories join the dialog and file plugins through the shared scope and use the
// native dialogs.
std::unique_ptr<Plugin> dialog() { return dialog(shared_file_scope(), native_dialogs()); }
std::unique_ptr<Plugin> dialog(std::shared_ptr<FileScope> scope, std::shared_ptr<DialogBackend> backend) {
  return std::make_unique<DialogPlugin>(std::move(scope), std::move(backend));
}
std::unique_ptr<Plugin> fs() { return fs(shared_file_scope()); }
std::unique_ptr<Plugin> fs(std::shared_ptr<FileScope> scope) { return std::make_unique<FsPlugin>(std::move(scope)); }
std::unique_ptr<Plugin> process() { return std::make_unique<ProcessPlugin>(); }

}  // namespace kinetrix::shell::plugins
