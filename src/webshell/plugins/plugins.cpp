#include "plugins.hpp"

#include <string>

namespace kinetrix::shell::plugins {

namespace {

class NamedPlugin final : public Plugin {
 public:
  explicit NamedPlugin(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

}  // namespace

std::unique_ptr<Plugin> dialog() { return std::make_unique<NamedPlugin>("dialog"); }
std::unique_ptr<Plugin> fs() { return std::make_unique<NamedPlugin>("fs"); }
std::unique_ptr<Plugin> process() { return std::make_unique<NamedPlugin>("process"); }
std::unique_ptr<Plugin> updater(const config::UpdaterConfig&) { return std::make_unique<NamedPlugin>("updater"); }

}  // namespace kinetrix::shell::plugins
