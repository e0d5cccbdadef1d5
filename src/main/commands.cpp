#include "commands.hpp"

namespace kinetrix::commands {

shell::CommandHandler handler() {
  return [](const std::string& command, const shell::Json&, const shell::CommandContext&, shell::Respond respond) {
    respond(shell::Reply::refusal("The command " + command + " is not known to the application."));
  };
}

}  // namespace kinetrix::commands
