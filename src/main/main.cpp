// The entry of the desktop shell: assembles the application from the shell's
// builder, the command handler and the plug-ins, builds the application context
// on a start-up thread with a large stack, and runs the window event loop.
#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "app_config.hpp"
#include "backend_host.hpp"
#include "catalogue.hpp"
#include "commands.hpp"
#include "navigation.hpp"
#include "plugins/plugins.hpp"
#include "shell.hpp"
#ifdef KINETRIX_TESTING
#include "socket_launcher.hpp"
#endif

namespace {

constexpr int kFailureExitCode = 101;
constexpr std::size_t kStartupStackSize = 8 * 1024 * 1024;
constexpr const char* kStartupThreadName = "kinetrix-setup";

struct StartupJob {
  kinetrix::config::Catalogue assets;
  std::optional<kinetrix::config::AppContext> context;
};

void build_context(StartupJob& job) {
#ifdef KINETRIX_TESTING
  if (const char* fail = std::getenv("KINETRIX_FAIL_CONTEXT"); fail && *fail == '1') {
    throw std::runtime_error("context creation failed on request");
  }
#endif
  job.context = kinetrix::config::build_app_context(job.assets);
}

void* startup_routine(void* arg) {
  auto* job = static_cast<StartupJob*>(arg);
  try {
    build_context(*job);
  } catch (...) {
    job->context.reset();  // the failure itself is not reported
  }
  return nullptr;
}

[[noreturn]] void fail(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::exit(kFailureExitCode);
}

// Creates the application context on its own thread with an 8 MiB stack.
kinetrix::config::AppContext create_context(kinetrix::config::Catalogue assets) {
  StartupJob job{assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kStartupStackSize);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, startup_routine, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fail(std::string("Kinetrix: failed to spawn the start-up thread with an 8 MiB stack: ") + std::strerror(rc));
  }
  pthread_setname_np(thread, kStartupThreadName);
  pthread_join(thread, nullptr);
  if (!job.context) fail("Kinetrix: creating the generated application context failed");
  return std::move(*job.context);
}

kinetrix::shell::RunOptions run_options() {
  kinetrix::shell::RunOptions options;
  if (const char* console = std::getenv("KINETRIX_WEB_CONSOLE"); console && *console == '1') {
    options.console_to_stdout = true;
  }
#ifdef KINETRIX_TESTING
  if (const char* path = std::getenv("KINETRIX_TEST_SCRIPT")) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    options.user_script = text.str();
    options.console_to_stdout = true;
  }
#endif
  return options;
}

// The system URL launcher; test builds may hand the addresses to the test
// over a socket, or record them in a file, instead of opening a browser.
kinetrix::external::Launcher url_launcher() {
#ifdef KINETRIX_TESTING
  if (const char* socket = std::getenv("KINETRIX_TEST_LAUNCHER_SOCKET"); socket && *socket) {
    return kinetrix::testing::socket_launcher(socket);
  }
  if (const char* log = std::getenv("KINETRIX_TEST_LAUNCH_LOG"); log && *log) {
    return [path = std::string(log)](const std::string& url) -> std::optional<std::string> {
      std::ofstream out(path, std::ios::app);
      out << url << '\n';
      out.flush();
      if (!out) return "could not record the address";
      return std::nullopt;
    };
  }
#endif
  return kinetrix::external::system_launcher();
}

}  // namespace

int main() {
  using namespace kinetrix;
  shell::Builder builder;
  // The back-end runs (or is found) first: its web origin is one of the
  // origins that sign-in and outside links may use.
  auto backend = std::make_shared<backend_host::Host>(backend_host::default_paths(),
                                                      backend_host::production_origins());
  commands::Settings command_settings;
  command_settings.launcher = url_launcher();
  if (const auto origin = backend->web_origin()) command_settings.web_origins.push_back(*origin);
  builder.invoke_handler(commands::handler(command_settings));
  builder.plugin(navigation::init(url_launcher(), command_settings.web_origins));
  builder.plugin(shell::plugins::dialog());
  builder.plugin(shell::plugins::fs());
  builder.plugin(shell::plugins::process());
  builder.plugin(shell::plugins::updater(config::app_config().updater));
  builder.plugin(backend_host::plugin(backend));
  builder.options(run_options());

  config::AppContext context = create_context(config::embedded_catalogue());

  if (const auto error = builder.run(std::move(context))) {
    fail("Kinetrix: error while running the application: " + *error);
  }
  // With the window closed: a back-end another instance's window still uses
  // keeps running until that instance has ended.
  backend->release();
  return 0;
}
