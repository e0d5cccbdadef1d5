// The engine's version as every build of it reports it: the native library,
// the command-line tool, the WebAssembly module and the page's engine worker
// (bundled with that module). The module comes from the WebAssembly tree beside
// this build's (BUILD/wasm beside BUILD/native), or from KINETRIX_WASM_DIR.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "sondrel.hpp"

namespace {

// Standard output of a shell command; its exit status in `status`.
std::string output_of(const std::string& command, int& status) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    status = -1;
    return out;
  }
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  status = pclose(pipe);
  return out;
}

std::string quoted(const std::string& path) { return "'" + path + "'"; }

TEST(Engine, TheLibraryTheToolTheModuleAndTheWorkerReportOneVersion) {
  const int version = sondrel::engine_version();
  int status = 0;
  EXPECT_EQ(output_of(quoted(SONDREL_CLI) + " --version", status), fmt::format("sondrel {}\n", version));
  EXPECT_EQ(status, 0);

  const char* env = std::getenv("KINETRIX_WASM_DIR");
  const std::string wasm_dir = env != nullptr && *env != '\0' ? env : SONDREL_WASM_DIR;
  ASSERT_TRUE(std::filesystem::exists(wasm_dir + "/sondrel/sondrel.mjs"))
      << "no WebAssembly module in " << wasm_dir << " (make wasm builds it)";
  const std::string script = std::string(KINETRIX_SOURCE_DIR) + "/sondrel/tests/versions.mjs";
  EXPECT_EQ(output_of("node " + quoted(script) + " " + quoted(wasm_dir), status),
            fmt::format("{{\"module\":{0},\"worker\":{0}}}\n", version));
  EXPECT_EQ(status, 0);
}

}  // namespace
