// The updater plug-in: the page's check and download-and-install, each run on
// a worker thread so the window stays responsive.
#include <unistd.h>

#include <atomic>
#include <climits>
#include <filesystem>
#include <mutex>
#include <thread>

#include "plugins.hpp"
#include "updater/updater.hpp"

namespace kinetrix::shell::plugins {

namespace {

// The folder of the running executable, taken from the target of /proc/self/exe; one byte of the
// buffer is kept out of readlink's reach. On failure it is an empty string, which
// download_and_install later refuses as an unknown application folder.
std::string application_folder() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return {};
  return std::filesystem::path(std::string(buffer, static_cast<std::size_t>(n))).parent_path().string();
}

// The state lives behind a shared pointer that each worker thread copies, so a detached thread
// keeps it alive even if the plug-in is destroyed first.
class UpdaterPlugin final : public Plugin {
 public:
  explicit UpdaterPlugin(updater::Settings settings) : state_(std::make_shared<State>()) {
    state_->settings = std::move(settings);
  }
  std::string_view name() const override { return "updater"; }

  void invoke(std::string_view op, const Json& args, const PluginContext& context, Respond respond) override {
    if (op == "check") {
      std::thread([state = state_, respond] {
        try {
          const auto result = updater::check(state->settings);
          // Every finished check replaces the remembered update, so a check that finds nothing
          // also clears an earlier offer.
          std::lock_guard lock(state->mutex);
          state->update = result.update;
          if (!result.update) {
            respond(Reply::success());
            return;
          }
          const auto& u = *result.update;
          respond(Reply::success(Json{{"version", u.version},
                                      {"currentVersion", u.current_version},
                                      {"body", u.body},
                                      {"date", u.date.empty() ? Json(nullptr) : Json(u.date)}}));
        } catch (const std::exception& e) {
          respond(Reply::refusal(e.what()));
        }
      }).detach();
      return;
    }
    if (op == "download_and_install") {
      std::optional<updater::Update> update;
      {
        // The update is copied under the lock, so a check finishing meanwhile cannot change what
        // this install works on.
        std::lock_guard lock(state_->mutex);
        update = state_->update;
      }
      if (!update) {
        respond(Reply::refusal("There is no update to install: check for an update first."));
        return;
      }
      // exchange answers the previous value: true means another install is still running, so at
      // most one runs at a time.
      if (state_->installing.exchange(true)) {
        respond(Reply::refusal("An update is already being installed."));
        return;
      }
      // Without a channel the install still runs; its progress events are simply dropped.
      std::optional<ChannelSend> channel = context.channel ? context.channel("onEvent") : std::nullopt;
      std::thread([state = state_, update = *update, channel, respond] {
        try {
          updater::download_and_install(state->settings, update, [&](const Json& event) {
            if (channel) (*channel)(event);
          });
          respond(Reply::success());
        } catch (const std::exception& e) {
          respond(Reply::refusal(e.what()));
        }
        // Cleared after the answer on success and failure alike, so a failed install can be
        // retried.
        state->installing = false;
      }).detach();
      return;
    }
    // Any other operation is handed to the base class.
    Plugin::invoke(op, args, context, std::move(respond));
  }

 private:
  struct State {
    updater::Settings settings;
    std::mutex mutex;
    std::optional<updater::Update> update;
    std::atomic<bool> installing{false};
  };
  std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<Plugin> updater(const config::UpdaterConfig& config) {
  updater::Settings settings;
  settings.endpoint = config.endpoints.empty() ? std::string() : config.endpoints.front();
  settings.pubkey = config.pubkey;
  settings.current_version = config::app_config().version;
  settings.install_dir = application_folder();
  return std::make_unique<UpdaterPlugin>(std::move(settings));
}

}  // namespace kinetrix::shell::plugins
