// The web build of the front end, served at the back-end's origin: from the
// catalogue built into the program, or from a folder given on the command
// line. Paths fall back like the shell's page origin does (".html",
// "/index.html", then the start page), so the page's own routes reload.
#pragma once

#include <filesystem>
#include <optional>

#include "catalogue.hpp"
#include "http.hpp"

namespace kinetrix::backend {

class WebRoot {
 public:
  WebRoot(std::optional<config::Catalogue> catalogue, std::optional<std::filesystem::path> folder);
  // The answer to a GET of `path`; 404 when there is no site at all.
  Response serve(std::string_view path) const;

 private:
  Response from_catalogue(std::string_view path) const;
  Response from_folder(std::string_view path) const;
  std::optional<config::Catalogue> catalogue_;
  std::optional<std::filesystem::path> folder_;
};

}  // namespace kinetrix::backend

namespace kinetrix::config {
// The web build compiled into kinetrix-backend and the shell.
Catalogue web_catalogue();
}  // namespace kinetrix::config
