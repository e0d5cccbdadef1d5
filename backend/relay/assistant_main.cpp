// kinetrix-assistant: see assistant.hpp.
#include <cstdio>
#include <exception>
#include <string>

#include "assistant.hpp"

// Reads options into Options, then hands them to run with one sink for result lines and one for
// messages; 64 marks a usage error and 2 an exception from run.
int main(int argc, char** argv) {
  using namespace kinetrix::assistant;
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A valued option given last has no value and falls through: a trailing "--name" starts with
    // "--" and is reported as unknown.
    const bool has_value = i + 1 < argc;
    if (a == "--name" && has_value) {
      o.name = argv[++i];
    } else if (a == "--session" && has_value) {
      o.session = argv[++i];
    } else if (a == "--backend" && has_value) {
      o.backend = argv[++i];
    } else if (a == "--data-dir" && has_value) {
      o.data_dir = argv[++i];
    } else if (a == "--grant-file" && has_value) {
      o.grant_file = argv[++i];
    } else if (a == "--no-browser") {
      o.no_browser = true;
    } else if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a.starts_with("--")) {
      std::fprintf(stderr, "kinetrix-assistant: unknown option %s\n%s", a.c_str(), kUsage);
      return 64;
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      o.args.push_back(a);
    }
  }
  if (o.command != "connect" && o.command != "sessions" && o.command != "tools" && o.command != "call") {
    std::fputs(kUsage, stderr);
    return 64;
  }
  try {
    return run(
        o,
        [](const std::string& line) {
          // Flushed after each line so a reader of the pipe sees each result as it comes.
          std::printf("%s\n", line.c_str());
          std::fflush(stdout);
        },
        [](const std::string& line) { std::fprintf(stderr, "kinetrix-assistant: %s\n", line.c_str()); });
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kinetrix-assistant: %s\n", e.what());
    return 2;
  }
}
