/*
 * Decides where the back-end is and serves that to the page. The constructor reads the setting
 * through read_setting. A production or team setting only fills location_, while no setting takes
 * the shared users lock through join_users and then starts or attaches to the local back-end,
 * keeping own_ only when this process runs it. Any failure leaves location_ empty and failure_
 * set, which BackendPlugin and web_origin report. release, called after the window closes, waits
 * for the exclusive lock before stopping an owned back-end.
 */
#include "backend_host.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <glib.h>

#include "http.hpp"
#include "web_root.hpp"

namespace kinetrix::backend_host {

using Json = nlohmann::json;

namespace {

bool loopback_host(std::string_view origin) {
  const auto host_start = origin.find("://") + 3;
  std::string_view host = origin.substr(host_start);
  const auto colon = host.rfind(':');
  if (colon != std::string_view::npos && host.find(']') == std::string_view::npos) host = host.substr(0, colon);
  return host == "127.0.0.1" || host == "localhost" || host.starts_with("[::1]");
}

Json location_json(const Location& l) {
  return Json{{"kind", l.kind}, {"apiOrigin", l.api_origin}, {"webOrigin", l.web_origin}};
}

class BackendPlugin final : public shell::Plugin {
 public:
  explicit BackendPlugin(std::shared_ptr<const Host> host) : host_(std::move(host)) {}
  std::string_view name() const override { return "backend"; }
  // The arguments are ignored; when there is no location, the reply is the constructor's failure
  // text.
  void invoke(std::string_view operation, const Json&, const shell::PluginContext&, shell::Respond respond) override {
    if (operation != "location") {
      return respond(shell::Reply::refusal(shell::unsupported_refusal("backend", operation)));
    }
    if (host_->location()) return respond(shell::Reply::success(location_json(*host_->location())));
    respond(shell::Reply::refusal(host_->failure()));
  }

 private:
  std::shared_ptr<const Host> host_;
};

// Takes a shared lock on the data folder's users file, waiting while a
// back-end there is being stopped (its owner holds the lock exclusively for
// that moment). Makes the folder, private, when it is missing. Answers the
// descriptor, or -1 (with the reason on standard error) when the file cannot
// be used: the instance then runs as if it were the only one.
int join_users(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    std::fprintf(stderr, "Kinetrix: cannot create %s: %s\n", dir.c_str(), std::strerror(errno));
    return -1;
  }
  const auto file = dir / kUsersFile;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    std::fprintf(stderr, "Kinetrix: cannot open %s: %s\n", file.c_str(), std::strerror(errno));
    return -1;
  }
  int rc;
  // Retries only when a signal interrupts the wait for the shared lock.
  while ((rc = ::flock(fd, LOCK_SH)) != 0 && errno == EINTR) {
  }
  if (rc != 0) {
    std::fprintf(stderr, "Kinetrix: cannot lock %s: %s\n", file.c_str(), std::strerror(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Setting read_setting(const std::filesystem::path& file) {
  std::error_code ec;
  // A missing file, or one whose existence cannot be checked, means the local back-end.
  if (!std::filesystem::exists(file, ec)) return Setting{};
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  if (!in) throw std::runtime_error("it cannot be read");
  // Without exceptions, bad JSON parses to a discarded value, which fails the object check below.
  const Json j = Json::parse(text.str(), nullptr, false);
  if (!j.is_object() || !j.contains("server") || !j["server"].is_string()) {
    throw std::runtime_error(R"(it must be a JSON object with "server": "production" or the server's https origin)");
  }
  const std::string server = j["server"].get<std::string>();
  if (server == "production") return Setting{Setting::Kind::Production, {}};
  const auto origin = backend::origin_of(server);
  const auto sep = server.find("://");
  const auto tail = sep == std::string::npos ? sep : server.find_first_of("/?#", sep + 3);
  if (!origin || (tail != std::string::npos && server.substr(tail) != "/")) {
    throw std::runtime_error("\"" + server + "\" is not an origin such as https://kinetrix.team.example");
  }
  if (origin->starts_with("http://") && !loopback_host(*origin)) {
    throw std::runtime_error("\"" + server + "\" would carry sign-ins unencrypted; use https");
  }
  return Setting{Setting::Kind::Team, *origin};
}

Paths default_paths() {
  return Paths{std::filesystem::path(g_get_user_data_dir()) / "kinetrix" / "backend",
               std::filesystem::path(g_get_user_config_dir()) / "kinetrix" / "backend.json"};
}

ProductionOrigins production_origins() {
  return ProductionOrigins{KINETRIX_API_ORIGIN_PRODUCTION, KINETRIX_WEB_ORIGIN_PRODUCTION_FOR_BACKEND};
}

Host::Host(const Paths& paths, const ProductionOrigins& production) {
  Setting setting;
  try {
    setting = read_setting(paths.setting_file);
  } catch (const std::exception& e) {
    // A bad setting leaves location_ empty rather than falling back to the local back-end.
    failure_ = "The back-end setting in " + paths.setting_file.string() + " cannot be used: " + e.what() + ".";
    std::fprintf(stderr, "Kinetrix: %s\n", failure_.c_str());
    return;
  }
  if (setting.kind == Setting::Kind::Production) {
    location_ = Location{"production", production.api, production.web};
    return;
  }
  if (setting.kind == Setting::Kind::Team) {
    location_ = Location{"team", setting.origin, setting.origin};
    return;
  }
  backend::Options options;
  options.data_dir = paths.data_dir;
  options.site = config::web_catalogue();
  options.local_mail = true;
  options.log_requests = false;
  options.log = [](std::string_view line) {
    std::fprintf(stderr, "Kinetrix back-end: %.*s\n", static_cast<int>(line.size()), line.data());
  };
  // The lock comes before the search for a running back-end; when join_users answers -1 the start
  // still goes on.
  users_fd_ = join_users(paths.data_dir);
  try {
    auto local = backend::start_or_attach(std::move(options));
    // own_ stays empty when another instance's back-end was found, so stop leaves that one
    // running.
    own_ = std::move(local.own);
    location_ = Location{"local", local.url, local.url};
  } catch (const std::exception& e) {
    failure_ = std::string("The local back-end could not start: ") + e.what() + ".";
    std::fprintf(stderr, "Kinetrix: %s\n", failure_.c_str());
  }
}

Host::~Host() {
  stop();
  // Closing only after stop keeps this instance's lock until the back-end is down.
  if (users_fd_ >= 0) ::close(users_fd_);
}

void Host::release() {
  // Only an owner holding the descriptor waits here. A failed non-blocking exclusive attempt means
  // other instances still hold shared locks, and it blocks until the last of them drops its lock.
  // An instance that only uses another's back-end goes straight to closing, which drops its shared
  // lock.
  if (own_ && users_fd_ >= 0 && ::flock(users_fd_, LOCK_EX | LOCK_NB) != 0) {
    std::fprintf(stderr, "Kinetrix: the back-end keeps running for the application's other windows\n");
    std::fflush(stderr);
    while (::flock(users_fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  stop();
  // Only now, with the back-end stopped, may a waiting instance go on.
  if (users_fd_ >= 0) ::close(users_fd_);
  // Setting -1 keeps the destructor from closing the descriptor again.
  users_fd_ = -1;
}

void Host::stop() {
  if (own_) own_->stop();
}

std::optional<std::string> Host::web_origin() const {
  if (!location_) return std::nullopt;
  return location_->web_origin;
}

std::unique_ptr<shell::Plugin> plugin(std::shared_ptr<const Host> host) {
  return std::make_unique<BackendPlugin>(std::move(host));
}

}  // namespace kinetrix::backend_host
