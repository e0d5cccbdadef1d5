// kinetrix-backend as a child process: started with a data folder, its URL
// read from the line it prints, stopped politely or killed outright.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace kinetrix::backend::testing {

class BackendProcess {
 public:
  // Forks and runs program with --data-dir, --port 0 and then the extra arguments. It blocks until
  // the child's first line on stdout, which must be JSON holding a url. It throws
  // std::runtime_error when the pipe fails or when the child closes stdout before printing a line.
  BackendProcess(const std::string& program, const std::filesystem::path& data_dir,
                 std::vector<std::string> extra = {"--test-control"}) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      // The request log goes beside the data folder, out of the test's output.
      const int log = ::open((data_dir.string() + ".log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
      // When the log file cannot be opened, the child keeps the parent's stderr.
      if (log >= 0) ::dup2(log, 2);
      ::close(out[0]);
      ::close(out[1]);
      std::vector<std::string> args{program, "--data-dir", data_dir.string(), "--port", "0"};
      args.insert(args.end(), extra.begin(), extra.end());
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // Only one line is ever read; the stream and the read end of the pipe are closed straight
    // after it.
    FILE* stream = ::fdopen(out[0], "r");
    char line[4096];
    if (!std::fgets(line, sizeof(line), stream)) {
      std::fclose(stream);
      throw std::runtime_error("kinetrix-backend printed no line");
    }
    std::fclose(stream);
    const auto j = nlohmann::json::parse(line);
    url = j["url"];
    port = static_cast<std::uint16_t>(std::stoi(url.substr(url.rfind(':') + 1)));
    // The file is read only after the URL line has arrived. If it cannot be opened, control_token
    // stays empty.
    std::ifstream in(data_dir / "test-control.token");
    std::stringstream text;
    text << in.rdbuf();
    control_token = text.str();
  }
  ~BackendProcess() {
    // stop and kill_now set pid_ to -1, so a child already reaped is not signalled a second time.
    if (pid_ > 0) kill_now();
  }

  void kill_now() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  // SIGTERM; answers the exit status.
  int stop() {
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // Answers -1 when the child ended by a signal rather than by exiting.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid() const { return pid_; }

  std::string url;
  std::uint16_t port = 0;
  std::string control_token;

 private:
  pid_t pid_ = -1;
};

}  // namespace kinetrix::backend::testing
