/*
 * Checks an update server for a newer version and installs a signed tar.gz archive over the
 * application folder. check fills an endpoint template, fetches a JSON manifest over https and
 * turns it into an Update. download_and_install fetches the archive into memory, verifies its
 * minisign signature and the version in the signed comment, stores it in a hidden file beside the
 * application folder and passes it to install_archive. install_archive unpacks into a hidden
 * staging folder on the same file system and swaps it with the application folder in one rename.
 * Every failure is thrown as an UpdateError carrying one English sentence.
 */
#include "updater.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "app_config.hpp"
#include "minisign.hpp"

namespace kinetrix::updater {

namespace fsys = std::filesystem;
using Json = nlohmann::json;

namespace {

// Size ceilings for the bodies read through Request::read: 1 MiB for the manifest, 512 MiB for the
// archive.
constexpr std::size_t kMaxManifest = 1u << 20;
constexpr std::size_t kMaxDownload = 512u << 20;

// Percent-encodes every reserved character and every non-ASCII byte, so a value cannot add path or
// query parts to the address.
std::string escape(const std::string& value) {
  char* e = g_uri_escape_string(value.c_str(), nullptr, FALSE);
  std::string out(e);
  g_free(e);
  return out;
}

// The search resumes after the inserted text, so a value that itself contains the placeholder is
// not expanded again.
void replace_all(std::string& s, std::string_view from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Owns the GError a GLib call fills in and frees it when the holder leaves scope; text() reads
// "unknown error" when the call set none.
struct GErrorText {
  GError* error = nullptr;
  ~GErrorText() {
    if (error) g_error_free(error);
  }
  std::string text() const { return error ? error->message : "unknown error"; }
};

// One HTTPS GET on the calling thread. `chunk` receives the body piece by piece.
class Request {
 public:
  // Builds a session with 60-second timeouts and a user agent naming the running version; a
  // configured CA file replaces the default certificate authorities. The address must parse and
  // use https, and plain http gets its own refusal so the message says what is wrong.
  Request(const Settings& settings, const std::string& url, const char* what) : what_(what) {
    session_ = soup_session_new_with_options("timeout", 60, "idle-timeout", 60, nullptr);
    std::string agent = "Kinetrix/" + settings.current_version;
    soup_session_set_user_agent(session_, agent.c_str());
    if (!settings.ca_file.empty()) {
      GErrorText e;
      GTlsDatabase* db = g_tls_file_database_new(settings.ca_file.c_str(), &e.error);
      if (!db) throw UpdateError("Could not load the certificate authorities for " + what_ + ": " + e.text() + ".");
      soup_session_set_tls_database(session_, db);
      g_object_unref(db);
    }
    GUri* uri = g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    const char* scheme = uri ? g_uri_get_scheme(uri) : nullptr;
    if (!uri || !scheme || (std::strcmp(scheme, "https") != 0 && std::strcmp(scheme, "http") != 0)) {
      if (uri) g_uri_unref(uri);
      throw UpdateError("The address of the " + what_ + " is not a web address: " + url);
    }
    if (std::strcmp(scheme, "https") != 0) {
      g_uri_unref(uri);
      throw UpdateError("The address of the " + what_ + " is not a secure (https) address: " + url);
    }
    message_ = soup_message_new_from_uri("GET", uri);
    g_uri_unref(uri);
  }
  ~Request() {
    if (stream_) g_object_unref(stream_);
    if (message_) g_object_unref(message_);
    if (session_) g_object_unref(session_);
  }
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // Sends the request; answers the HTTP status. A redirect may not leave https.
  unsigned send() {
    GErrorText e;
    stream_ = soup_session_send(session_, message_, nullptr, &e.error);
    if (!stream_) throw UpdateError("Could not reach the " + what_ + ": " + e.text() + ".");
    // The scheme is checked on the message's address after sending, which is where any followed
    // redirect has led.
    GUri* final_uri = soup_message_get_uri(message_);
    if (!final_uri || std::strcmp(g_uri_get_scheme(final_uri), "https") != 0) {
      char* text = final_uri ? g_uri_to_string(final_uri) : nullptr;
      const std::string address = text ? text : "";
      g_free(text);
      throw UpdateError("The " + what_ + " was redirected to an address that is not secure (https): " + address);
    }
    return soup_message_get_status(message_);
  }
  std::string reason() const {
    const char* r = soup_message_get_reason_phrase(message_);
    return r ? r : "";
  }
  std::optional<std::size_t> content_length() const {
    SoupMessageHeaders* headers = soup_message_get_response_headers(message_);
    // Only a declared Content-Length is reported; a chunked or otherwise delimited response gives
    // nothing, and the caller then skips its length check.
    if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return std::nullopt;
    return static_cast<std::size_t>(soup_message_headers_get_content_length(headers));
  }
  // Reads 64 KiB at a time until the end of the stream. The running total is checked before the
  // piece is handed on, so nothing past the limit ever reaches `chunk`.
  void read(std::size_t limit, const std::function<void(const char*, std::size_t)>& chunk) {
    std::vector<char> buffer(64 * 1024);
    std::size_t total = 0;
    for (;;) {
      GErrorText e;
      const gssize n = g_input_stream_read(stream_, buffer.data(), buffer.size(), nullptr, &e.error);
      if (n < 0) throw UpdateError("The " + what_ + " could not be read: " + e.text() + ".");
      if (n == 0) break;
      total += static_cast<std::size_t>(n);
      if (total > limit) throw UpdateError("The " + what_ + " is larger than allowed.");
      chunk(buffer.data(), static_cast<std::size_t>(n));
    }
  }

 private:
  std::string what_;
  SoupSession* session_ = nullptr;
  SoupMessage* message_ = nullptr;
  GInputStream* stream_ = nullptr;
};

// An empty string when the key is missing or its value is not a string, so callers test only for
// emptiness.
std::string string_field(const Json& object, const char* key) {
  if (object.contains(key) && object[key].is_string()) return object[key].get<std::string>();
  return {};
}

// Errors are ignored: it is used only for cleanup on paths that already throw or have finished.
void remove_tree(const fsys::path& p) {
  std::error_code ec;
  fsys::remove_all(p, ec);
}

// A member path of the archive that stays inside the folder it is unpacked into.
bool safe_member(std::string_view path) {
  // Refuses an empty or absolute path and any ".." component: "a/../b" is refused while "a/..b"
  // and "a//b" pass.
  if (path.empty() || path.front() == '/') return false;
  std::size_t start = 0;
  while (start <= path.size()) {
    const auto end = path.find('/', start);
    const auto part = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (part == "..") return false;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return true;
}

// Reads a gzip-compressed tar archive and writes it to disk with libarchive, restoring times and
// permissions, with libarchive's own checks against writing through links and against "..". Each
// member's path, and a hard link's target, is checked with safe_member and then made to start at
// `into`. Any read or write error is thrown with libarchive's text; an archive with no members is
// refused.
void unpack(const std::string& archive_path, const fsys::path& into) {
  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  std::unique_ptr<archive, decltype(&archive_write_free)> out(archive_write_disk_new(), archive_write_free);
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 64 * 1024) != ARCHIVE_OK) {
    throw UpdateError(std::string("The update archive could not be opened: ") + archive_error_string(in.get()) + ".");
  }
  int entries = 0;
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) {
      throw UpdateError(std::string("The update archive is damaged: ") + archive_error_string(in.get()) + ".");
    }
    const std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    if (!safe_member(name)) throw UpdateError("The update archive holds a file outside its folder: " + name + ".");
    // Because the name is rewritten to start at `into`, the archive lands there whatever the
    // process's working folder is.
    archive_entry_set_pathname(entry, (into / name).c_str());
    if (const char* link = archive_entry_hardlink(entry)) {
      if (!safe_member(link)) throw UpdateError("The update archive holds a link outside its folder: " + name + ".");
      archive_entry_set_hardlink(entry, (into / link).c_str());
    }
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      throw UpdateError(std::string("The update could not be unpacked: ") + archive_error_string(out.get()) + ".");
    }
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    for (;;) {
      const int d = archive_read_data_block(in.get(), &block, &size, &offset);
      if (d == ARCHIVE_EOF) break;
      if (d != ARCHIVE_OK) {
        throw UpdateError(std::string("The update archive is damaged: ") + archive_error_string(in.get()) + ".");
      }
      if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
        throw UpdateError(std::string("The update could not be unpacked: ") + archive_error_string(out.get()) + ".");
      }
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      throw UpdateError(std::string("The update could not be unpacked: ") + archive_error_string(out.get()) + ".");
    }
    ++entries;
  }
  // Closing can still fail and is checked like each entry.
  if (archive_write_close(out.get()) != ARCHIVE_OK) {
    throw UpdateError(std::string("The update could not be unpacked: ") + archive_error_string(out.get()) + ".");
  }
  if (entries == 0) throw UpdateError("The update archive is empty.");
}

// The folder without a trailing separator, so that it has a name and a parent.
fsys::path application_folder(const std::string& dir) {
  fsys::path p = fsys::path(dir).lexically_normal();
  // "/opt/app/" stays "/opt/app/" after normalizing and its filename is empty, so its parent
  // "/opt/app" is taken.
  if (p.filename().empty()) p = p.parent_path();
  return p;
}

// "<parent>/.<name><suffix>": a hidden name beside the application folder, on
// the same file system so that renaming into place is one step.
std::string hidden_sibling(const fsys::path& folder, const char* suffix) {
  // For example "/opt/app" with "-new-XXXXXX" gives "/opt/.app-new-XXXXXX", whose X's mkostemp or
  // mkdtemp then fill in.
  std::string out = folder.parent_path().string();
  out.append("/.").append(folder.filename().string()).append(suffix);
  return out;
}

// The version in the signed trusted comment must be the offered one and newer
// than the running one.
void check_signed_version(const std::string& comment, const std::string& offered, const std::string& running) {
  const std::string kept = ", so the update was not installed.";
  std::optional<std::string> text = signed_version(comment);
  // A leading "v" is dropped on both sides: "v3.2.0" in the comment matches an offered "3.2.0",
  // which check also strips.
  if (text && text->starts_with('v')) text->erase(0, 1);
  const auto version = text ? config::parse_version(*text) : std::nullopt;
  // A missing field, duplicate fields and unparsable text all end here.
  if (!version) throw UpdateError("The update's signature does not name the version it was made for" + kept);
  const auto current = config::parse_version(running);
  // Compared with the running version first, then with the offered one; each mismatch refuses the
  // install.
  if (!current || !(*version > *current)) {
    throw UpdateError("The update's signature is for version " + *text + ", which is not newer than the running version " +
                      running + kept);
  }
  const auto claimed = config::parse_version(offered);
  if (!claimed || !(*claimed == *version)) {
    throw UpdateError("The update's signature is for version " + *text + ", not for the offered version " + offered +
                      kept);
  }
}

}  // namespace

// The kernel's machine name, as uname reports it; "unknown" if uname fails.
std::string machine_arch() {
  utsname u{};
  if (uname(&u) != 0) return "unknown";
  return u.machine;
}

std::string endpoint_url(const Settings& s) {
  std::string url = s.endpoint;
  replace_all(url, "{{current_version}}", escape(s.current_version));
  replace_all(url, "{{target}}", escape(s.target));
  replace_all(url, "{{arch}}", escape(s.arch.empty() ? machine_arch() : s.arch));
  replace_all(url, "{{bundle_type}}", escape(s.bundle_type));
  return url;
}

CheckResult check(const Settings& settings) {
  // The running version is parsed before any network access, so a bad one fails without contacting
  // the server.
  const auto current = config::parse_version(settings.current_version);
  if (!current) throw UpdateError("The running version " + settings.current_version + " is not a version number.");
  Request request(settings, endpoint_url(settings), "update server");
  const unsigned status = request.send();
  // 204 No Content means no update and is answered with an explanation instead of an error.
  if (status == 204) return {std::nullopt, "The update server has no update for this version."};
  if (status < 200 || status > 299) {
    throw UpdateError("The update server answered " + std::to_string(status) + " " + request.reason() + ".");
  }
  std::string body;
  request.read(kMaxManifest, [&](const char* p, std::size_t n) { body.append(p, n); });
  // Parsed without exceptions: malformed text comes back discarded and is refused with one
  // sentence.
  const Json manifest = Json::parse(body, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object()) throw UpdateError("The update manifest is not valid JSON.");

  Update update;
  update.current_version = settings.current_version;
  std::string version_text = string_field(manifest, "version");
  if (version_text.starts_with('v')) version_text.erase(0, 1);
  const auto offered = config::parse_version(version_text);
  if (!offered) throw UpdateError("The update manifest gives no valid version.");
  // An offer no newer than the running version is not an error: the result holds no update, only
  // the reason.
  if (!(*offered > *current)) {
    return {std::nullopt, "The update server offers version " + version_text +
                              ", which is not newer than the running version " + settings.current_version + "."};
  }
  update.version = version_text;
  update.body = string_field(manifest, "notes");
  update.date = string_field(manifest, "pub_date");
  // A manifest without "platforms" is itself the download entry. With it, the entry under
  // "<target>-<arch>", such as "linux-x86_64", must exist and be an object.
  Json platform = manifest;
  const std::string key = settings.target + "-" + (settings.arch.empty() ? machine_arch() : settings.arch);
  if (manifest.contains("platforms")) {
    if (!manifest["platforms"].is_object() || !manifest["platforms"].contains(key) ||
        !manifest["platforms"][key].is_object()) {
      throw UpdateError("The update manifest has no download for " + key + ".");
    }
    platform = manifest["platforms"][key];
  }
  update.url = string_field(platform, "url");
  update.signature = string_field(platform, "signature");
  if (update.url.empty()) throw UpdateError("The update manifest gives no download address.");
  // Only the download address is checked here; Request checks it again, and its redirects, when
  // downloading.
  if (!update.url.starts_with("https://")) {
    throw UpdateError("The update manifest gives a download address that is not secure (https): " + update.url);
  }
  if (update.signature.empty()) throw UpdateError("The update manifest gives no signature.");
  return {update, {}};
}

// The key is parsed and the folder checked before any download, so a misconfigured build fails at
// once. Progress goes to `progress` as Started (with the declared length or null), one Progress
// per piece read, and Finished.
void download_and_install(const Settings& settings, const Update& update, const ProgressSink& progress) {
  std::string key_error;
  const auto key = parse_public_key(settings.pubkey, key_error);
  if (!key) throw UpdateError(key_error);
  if (settings.install_dir.empty()) throw UpdateError("The application folder to update is not known.");

  Request request(settings, update.url, "update download");
  const unsigned status = request.send();
  if (status < 200 || status > 299) {
    throw UpdateError("The update download answered " + std::to_string(status) + " " + request.reason() + ".");
  }
  const auto length = request.content_length();
  progress(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json(nullptr)}}}});
  // The whole archive is held in memory, up to the 512 MiB ceiling, because the signature must be
  // checked over all of it before anything is written.
  std::vector<std::uint8_t> bytes;
  request.read(kMaxDownload, [&](const char* p, std::size_t n) {
    bytes.insert(bytes.end(), p, p + n);
    progress(Json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
  });
  // A declared length that the received bytes do not match is refused; without a declared length
  // this check is skipped.
  if (length && bytes.size() != *length) throw UpdateError("The update download ended early.");
  progress(Json{{"event", "Finished"}, {"data", Json::object()}});

  // Nothing reaches the disk before the signature holds, and before the
  // version it was made for is the one offered and newer than this one: the
  // manifest's version alone is not signed, so an older signed archive could
  // otherwise be passed off as new.
  std::string comment;
  if (auto refusal = verify(*key, update.signature, bytes, &comment)) throw UpdateError(*refusal);
  check_signed_version(comment, update.version, settings.current_version);

  const fsys::path install = application_folder(settings.install_dir);
  // The archive file is hidden beside the application folder; mkostemp fills in the X's and opens
  // it close-on-exec.
  std::string archive = hidden_sibling(install, "-update-XXXXXX");
  const int fd = mkostemp(archive.data(), O_CLOEXEC);
  if (fd < 0) throw UpdateError(std::string("Could not store the update: ") + std::strerror(errno) + ".");
  std::size_t done = 0;
  bool ok = true;
  // Partial writes continue from where they stopped and interrupted writes are retried; a write of
  // zero bytes or any other error ends the loop as a failure.
  while (ok && done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (!ok) {
    ::unlink(archive.c_str());
    throw UpdateError("Could not store the update: the disk refused the write.");
  }
  try {
    // The stored archive is removed whether installing succeeds or throws; the exception then goes
    // on unchanged.
    install_archive(archive, settings.install_dir);
  } catch (...) {
    ::unlink(archive.c_str());
    throw;
  }
  ::unlink(archive.c_str());
}

// An existing folder must hold the bundle marker, so an arbitrary folder is never replaced; a
// missing folder is created by the final rename. The archive is unpacked into a hidden staging
// folder beside it, which must itself hold the marker.
void install_archive(const std::string& archive, const std::string& install_dir) {
  const fsys::path install = application_folder(install_dir);
  std::error_code ec;
  if (fsys::exists(install, ec) && !fsys::is_regular_file(install / kBundleMarker, ec)) {
    throw UpdateError("The folder " + install.string() +
                      " is not an installed application folder, so the update was not installed.");
  }
  std::string staging = hidden_sibling(install, "-new-XXXXXX");
  // A failure here leaves nothing behind; after this point every failure removes the staging
  // folder.
  if (!mkdtemp(staging.data())) {
    throw UpdateError(std::string("Could not prepare the new application folder: ") + std::strerror(errno) + ".");
  }
  try {
    unpack(archive, staging);
    if (!fsys::is_regular_file(fsys::path(staging) / kBundleMarker, ec)) {
      throw UpdateError("The update archive is not an application folder, so it was not installed.");
    }
  } catch (...) {
    remove_tree(staging);
    throw;
  }
  // The new folder takes the old folder's permission bits, or 0755 when there is no old folder.
  struct stat st {};
  ::chmod(staging.c_str(), ::stat(install.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0755);
  // One atomic exchange: the folder holds the old version or the new one, never a mix.
  if (::stat(install.c_str(), &st) == 0) {
    // RENAME_EXCHANGE swaps the two names in one step and needs both to exist, hence the plain
    // rename when the folder is missing.
    if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, install.c_str(), RENAME_EXCHANGE) != 0) {
      const int err = errno;
      remove_tree(staging);
      throw UpdateError(std::string("Could not replace the application folder: ") + std::strerror(err) + ".");
    }
  } else if (::rename(staging.c_str(), install.c_str()) != 0) {
    const int err = errno;
    remove_tree(staging);
    throw UpdateError(std::string("Could not put the application folder in place: ") + std::strerror(err) + ".");
  }
  remove_tree(staging);  // the old version after the exchange
}

}  // namespace kinetrix::updater
