// The geometry import route: the address and picture checks, pages fetched
// from a loopback https server with its own authority, pictures, and the
// test control's queued answers.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "frames.hpp"

#include "harness.hpp"
#include "rest/geometry_import.hpp"
#include "util.hpp"

namespace kinetrix::backend {
namespace {

using testing::http;
using testing::HttpResponse;
using testing::Running;
using testing::TempDir;

TEST(ImportUrl, OnlyHttpsAddressesOfPublicHostNamesPass) {
  for (const char* ok : {"https://bikes.example.com/geo", "https://Example.COM", "https://shop.example.com:8443/a?b#c",
                         "https://xn--bcher-kva.example/x", "https://example.com./"}) {
    EXPECT_EQ(rest::import_url_problem(ok), std::nullopt) << ok;
  }
  for (const char* bad : {"", "http://example.com", "ftp://example.com", "file:///etc/passwd", "https://",
                          "https://localhost/", "https://LOCALHOST:4321/x", "https://app.localhost/",
                          "https://printer.local/", "https://db.internal/", "https://router.home.arpa/",
                          "https://127.0.0.1/", "https://10.0.0.8/", "https://169.254.169.254/latest/meta-data",
                          "https://192.168.1.1:8080/", "https://2130706433/", "https://0x7f.1/", "https://127.1/",
                          "https://[::1]/", "https://[fe80::1]/", "https://user:pw@example.com/", "https://example.com@10.0.0.1/",
                          "https://exa mple.com/", "https://ex_ample.com/", "https://-a.example.com/", "https://intranet/",
                          "https://example.com:99999/", "https://example.com:/"}) {
    EXPECT_NE(rest::import_url_problem(bad), std::nullopt) << bad;
  }
  EXPECT_NE(rest::import_url_problem("https://example.com/" + std::string(2048, 'a')), std::nullopt);
}

class GeometryImport : public ::testing::Test {
 protected:
  TempDir dir;
  Running b{dir.path() / "data"};
  std::string token;

  void SetUp() override {
    const std::string uid = b.seed(Json{{"email", "ann@example.com"}, {"emailVerified", true}});
    token = b.id_token(uid);
  }

  HttpResponse import(const std::string& body, const std::string& bearer) {
    testing::Headers headers{{"Content-Type", "application/json"}};
    if (!bearer.empty()) headers.emplace_back("Authorization", "Bearer " + bearer);
    return http(b.port, "POST", "/import/geometry", body, headers);
  }
  HttpResponse import(const Json& body) { return import(body.dump(), token); }
};

Json image_of(std::size_t bytes, const char* type = "image/png") {
  const std::string raw(bytes, '\x89');
  std::string text(sodium_base64_encoded_len(raw.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(raw.data()), raw.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);
  return Json{{"source", "image"}, {"mediaType", type}, {"data", text}};
}

TEST_F(GeometryImport, BytesThatAreNoPictureCannotBeRead) {
  for (const Json& body : {image_of(1000), image_of(rest::kMaxImportImageBytes, "image/webp")}) {
    const auto r = import(body);
    EXPECT_EQ(r.status, 422) << r.body;
    EXPECT_EQ(r.json()["code"], "import-extract-failed");
  }
}

TEST_F(GeometryImport, BadRequestsGetTheirCodes) {
  struct Case {
    std::string body;
    std::string bearer;
    int status;
    const char* code;
  };
  const std::string unverified = b.id_token(b.seed(Json{{"email", "bo@example.com"}, {"emailVerified", false}}));
  const std::vector<Case> cases = {
      {Json{{"source", "url"}, {"url", "https://example.com"}}.dump(), "", 401, "invalid-auth-token"},
      {Json{{"source", "url"}, {"url", "https://example.com"}}.dump(), unverified, 403, "email-not-verified"},
      {Json{{"source", "url"}, {"url", "http://example.com"}}.dump(), token, 400, "import-invalid-url"},
      {Json{{"source", "url"}, {"url", "https://127.0.0.1:4321/__test/reset"}}.dump(), token, 400, "import-invalid-url"},
      {Json{{"source", "url"}, {"url", 7}}.dump(), token, 400, "import-invalid-url"},
      {Json{{"source", "url"}}.dump(), token, 400, "import-invalid-url"},
      {image_of(rest::kMaxImportImageBytes + 1).dump(), token, 413, "body-too-large"},
      {image_of(10, "image/gif").dump(), token, 400, "invalid-argument"},
      {Json{{"source", "image"}, {"mediaType", "image/png"}, {"data", "%%%not base64"}}.dump(), token, 400,
       "invalid-argument"},
      {Json{{"source", "fax"}}.dump(), token, 400, "invalid-argument"},
      {"[1, 2]", token, 400, "invalid-argument"},
      {"{not json", token, 400, nullptr},
      // Past the route's own limit the server refuses the body before reading it.
      {std::string(rest::kMaxGeometryImportBody + 1, ' '), token, 413, nullptr},
  };
  for (const auto& c : cases) {
    const auto r = import(c.body, c.bearer);
    EXPECT_EQ(r.status, c.status) << c.body.substr(0, 80) << " → " << r.body;
    if (c.code) EXPECT_EQ(r.json().value("code", ""), c.code) << r.body;
  }
}

TEST_F(GeometryImport, QueuedAnswersAreGivenInOrderOnceEachAndForgottenOnReset) {
  const Json fitted{{"brand", "Example"}, {"fit", {{"variants", Json::array()}}}};
  auto r = b.control("POST", "/__test/import-answers",
                     {{"answers", {{{"body", fitted}}, {{"status", 422}, {"body", {{"code", "import-no-geometry"}}}}}}});
  ASSERT_EQ(r.status, 200) << r.body;
  // A refused request does not use up an answer.
  EXPECT_EQ(import(Json{{"source", "url"}, {"url", "https://localhost/"}}).status, 400);
  r = import(Json{{"source", "url"}, {"url", "https://example.com/a"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json(), fitted);
  r = import(image_of(10));
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(r.json()["code"], "import-no-geometry");
  EXPECT_EQ(import(image_of(10)).status, 422);

  ASSERT_EQ(b.control("POST", "/__test/import-answers", {{"answers", {{{"body", fitted}}}}}).status, 200);
  ASSERT_EQ(b.control("POST", "/__test/reset").status, 200);
  const std::string uid = b.seed(Json{{"email", "ann@example.com"}, {"emailVerified", true}});
  token = b.id_token(uid);
  EXPECT_EQ(import(image_of(10)).status, 422);

  EXPECT_EQ(b.control("POST", "/__test/import-answers", {{"answers", {{{"status", 100}, {"body", 1}}}}}).status, 400);
  EXPECT_EQ(http(b.port, "POST", "/__test/import-answers", R"({"answers": []})", {}).status, 401);
}

// A loopback https server, its certificate signed by an authority made for
// the test, serving generated product pages under bikes.example.com.
class PageServer {
 public:
  explicit PageServer(const std::filesystem::path& dir) : dir_(dir) {
    const std::string d = dir.string();
    {
      std::ofstream ext(dir / "leaf.ext");
      ext << "subjectAltName=DNS:bikes.example.com\n";
    }
    const std::string make =
        "cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj '/CN=Kinetrix test authority' && openssl req -newkey rsa:2048 -nodes -keyout leaf.key -out leaf.csr "
        "-subj '/CN=bikes.example.com' && openssl x509 -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
        "-out leaf.pem -days 2 -extfile leaf.ext";
    if (std::system((make + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("openssl failed");
    for (const auto& page : geometry::fixtures::generated_pages()) pages_["/" + page.name] = page.html;
    pages_["/shop"] = "<html><head><title>Shop</title></head><body><table><tr><td>Price</td><td>2999</td></tr>"
                      "</table></body></html>";
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [this] { return port_ != 0 || failed_; });
    if (failed_) throw std::runtime_error("the page server did not start");
  }
  ~PageServer() {
    g_main_loop_quit(loop_);
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::string ca() const { return (dir_ / "ca.pem").string(); }

 private:
  static void serve(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<PageServer*>(data);
    const std::string p = path;
    if (p == "/huge") {
      // 50 MB of markup.
      static const std::string huge = "<html><body>" + std::string(50'000'000, 'x');
      soup_server_message_set_status(msg, 200, nullptr);
      soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, huge.data(), huge.size());
      return;
    }
    if (p == "/to-local") {
      soup_server_message_set_redirect(msg, 302, "https://localhost/tallus");
      return;
    }
    if (p == "/to-page") {
      soup_server_message_set_redirect(msg, 301, "/across-mm");
      return;
    }
    const auto it = self->pages_.find(p);
    if (it == self->pages_.end()) {
      soup_server_message_set_status(msg, 404, nullptr);
      return;
    }
    soup_server_message_set_status(msg, 200, nullptr);
    soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_COPY, it->second.data(), it->second.size());
  }

  void run() {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    GError* error = nullptr;
    GTlsCertificate* cert = g_tls_certificate_new_from_files((dir_ / "leaf.pem").c_str(), (dir_ / "leaf.key").c_str(),
                                                             &error);
    SoupServer* server = cert ? soup_server_new("tls-certificate", cert, nullptr) : nullptr;
    if (server) {
      soup_server_add_handler(server, nullptr, serve, this, nullptr);
      GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
      GSocketAddress* address = g_inet_socket_address_new(loopback, 0);
      if (soup_server_listen(server, address, SOUP_SERVER_LISTEN_HTTPS, &error)) {
        GSList* uris = soup_server_get_uris(server);
        std::lock_guard lock(mutex_);
        port_ = static_cast<std::uint16_t>(g_uri_get_port(static_cast<GUri*>(uris->data)));
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
      }
      g_object_unref(address);
      g_object_unref(loopback);
    }
    {
      std::lock_guard lock(mutex_);
      failed_ = port_ == 0;
    }
    ready_.notify_all();
    if (error) g_error_free(error);
    if (port_) g_main_loop_run(loop_);
    if (server) g_object_unref(server);
    if (cert) g_object_unref(cert);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  std::filesystem::path dir_;
  std::map<std::string, std::string> pages_;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::uint16_t port_ = 0;
  bool failed_ = false;
};

class PageImport : public ::testing::Test {
 protected:
  TempDir dir;
  PageServer pages{dir.path()};
  Running b{dir.path() / "data", true, {}, {}, [this](Options& o) {
              o.import_test_port = pages.port();
              o.import_test_ca = pages.ca();
            }};
  std::string token;

  void SetUp() override { token = b.id_token(b.seed(Json{{"email", "ann@example.com"}, {"emailVerified", true}})); }

  HttpResponse import_url(const std::string& url) {
    return http(b.port, "POST", "/import/geometry", Json{{"source", "url"}, {"url", url}}.dump(),
                {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token}});
  }
};

TEST_F(PageImport, APageIsFetchedReadAndFitted) {
  auto r = import_url("https://bikes.example.com/flip-chip-merged");
  ASSERT_EQ(r.status, 200) << r.body;
  const Json answer = r.json();
  EXPECT_EQ(answer["sourceUrl"], "https://bikes.example.com/flip-chip-merged");
  EXPECT_EQ(answer["brand"], "Ridgeline");
  EXPECT_EQ(answer["modelYear"], 2025);
  ASSERT_EQ(answer["fit"]["variants"].size(), 2u);
  EXPECT_EQ(answer["published"]["variants"][1]["setting"]["flipChip"], "High");
  EXPECT_NEAR(answer["fit"]["variants"][1]["sizes"][1]["inputs"]["hta"].get<double>(), 65.0, 0.1);

  r = import_url("https://bikes.example.com/to-page");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.json()["notes"][0], "The address led to https://bikes.example.com/across-mm");
}

TEST_F(PageImport, PagesThatCannotBeImportedGetTheirCodes) {
  const std::vector<std::tuple<std::string, int, std::string>> cases = {
      {"https://bikes.example.com/nowhere", 404, "import-page-not-found"},
      {"https://bikes.example.com/shop", 422, "import-no-geometry"},
      {"https://bikes.example.com/huge", 502, "import-fetch-failed"},
      {"https://bikes.example.com/to-local", 400, "import-invalid-url"},
      {"http://bikes.example.com/across-mm", 400, "import-invalid-url"},
  };
  for (const auto& [url, status, code] : cases) {
    const auto r = import_url(url);
    EXPECT_EQ(r.status, status) << url << " " << r.body;
    EXPECT_EQ(r.json().value("code", ""), code) << url;
  }
}

}  // namespace
}  // namespace kinetrix::backend
