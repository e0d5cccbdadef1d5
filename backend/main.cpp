// kinetrix-backend: the back-end as a program of its own (tests, a team's
// server). Prints one JSON line with its URL once it listens, and stops on
// SIGINT or SIGTERM.
#include <csignal>
#include <cstdio>
#include <iostream>

#include "server.hpp"
#include "web_root.hpp"

namespace {

constexpr int kUsageExit = 64;
constexpr int kStartExit = 2;
constexpr int kBusyExit = 3;

}  // namespace

int main(int argc, char** argv) {
  using namespace kinetrix::backend;
  std::string error;
  bool help = false;
  auto options = parse_options(argc, argv, error, help);
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!options) {
    std::fprintf(stderr, "kinetrix-backend: %s\n%s", error.c_str(), kUsage);
    return kUsageExit;
  }
  options->site = kinetrix::config::web_catalogue();

  // The signals are taken by sigwait below, on this thread only.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  std::unique_ptr<Server> server;
  try {
    server = Server::start(std::move(*options));
  } catch (const FolderBusy& busy) {
    std::fprintf(stderr, "kinetrix-backend: %s\n", busy.what());
    return kBusyExit;
  } catch (const StartError& e) {
    std::fprintf(stderr, "kinetrix-backend: %s\n", e.what());
    return kStartExit;
  }
  const Json line{{"url", server->url()}, {"origin", server->origin()}, {"pid", ::getpid()}};
  std::cout << line.dump() << std::endl;

  int signal = 0;
  sigwait(&stop_signals, &signal);
  server->stop();
  return 0;
}
