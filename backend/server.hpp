// A running back-end: the HTTP and WebSocket server (libsoup) on a thread
// and main context of its own, in front of the service. Used by the
// kinetrix-backend program and by the desktop shell, which runs one inside
// the application.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "folder.hpp"
#include "options.hpp"
#include "store.hpp"

namespace kinetrix::backend {

class Server {
 public:
  // Starts the back-end and returns once it listens. Throws StartError (one
  // line to show), FolderBusy when another back-end has the data folder.
  static std::unique_ptr<Server> start(Options options);
  ~Server();  // stops it

  // http://127.0.0.1:PORT (the bound address).
  const std::string& url() const;
  // The origin clients use: --public-origin, else url().
  const std::string& origin() const;
  std::uint16_t port() const;
  // Stops listening, ends the sockets, lets queued work finish. Idempotent.
  void stop();

  struct Impl;

 private:
  explicit Server(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The back-end of a data folder for the desktop application: a new one, or
// the one another instance of the application already runs there. A new one
// listens on the port it had last time when that port is free (the file
// kPortFile in the data folder keeps it), so that its origin, and a browser's
// sign-in there, last from one start to the next; else on any free port.
struct LocalBackend {
  std::unique_ptr<Server> own;  // empty when another process serves the folder
  std::string url;              // where it answers
};
LocalBackend start_or_attach(Options options);

inline constexpr const char* kPortFile = "backend.port";
// The port kept in the data folder, when the file holds one.
std::optional<std::uint16_t> kept_port(const std::filesystem::path& data_dir);

}  // namespace kinetrix::backend
