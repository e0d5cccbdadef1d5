// The REST routes of the back-end: "/core" (desktop sign-in codes, the
// account, e-mail verification, teams and their members, sending bikes,
// shares, bulk export and import, CAD sync codes, usage events and error
// reports) and "/share-model" (share snapshots read without signing in).
//
// A call with a bearer that is missing, tampered, expired or of a gone
// account answers 401 "invalid-auth-token"; calls on the user's data also
// need a verified e-mail address (403 "email-not-verified"). Changes go
// through the writer like every other change, so live listeners and claims
// follow at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <memory>

#include "accounts.hpp"
#include "documents.hpp"
#include "http.hpp"
#include "rate_limit.hpp"
#include "workers.hpp"

namespace kinetrix::backend {

class Context;

namespace rest {

class CannedImportAnswers;

inline constexpr std::int64_t kDesktopCodeLifetimeMs = 120'000;
inline constexpr std::int64_t kEmailCodeLifetimeMs = 10 * 60'000;
inline constexpr std::int64_t kEmailCodeSpacingMs = 60'000;
inline constexpr int kEmailCodeTries = 5;
inline constexpr std::int64_t kCadCodeLifetimeMs = 3 * 60'000;
inline constexpr std::size_t kSharePage = 20;
inline constexpr std::size_t kShareIdLength = 21;
inline constexpr std::size_t kMaxImportArchive = 50 * 1024 * 1024;
// The archive plus the multipart envelope around it.
inline constexpr std::size_t kMaxImportBody = kMaxImportArchive + 64 * 1024;
inline constexpr const char* kBulkImportPath = "/core/account/bulk-import";
inline constexpr std::size_t kKeptUsageEvents = 10'000;
inline constexpr std::size_t kKeptErrorReports = 1'000;
inline constexpr std::size_t kMaxErrorReportBytes = 64 * 1024;
// Recordings sent in for diagnosis (failed_files.cpp).
inline constexpr std::int64_t kFailedFileKeptMs = 30LL * 24 * 3600 * 1000;
inline constexpr std::int64_t kFailedFileUploadMs = 3600 * 1000;  // how long an upload address works
inline constexpr std::int64_t kFailedFileWindowMs = 3600 * 1000;
inline constexpr std::int64_t kFailedFilesPerWindow = 5;
inline constexpr std::size_t kFailedFileNameChars = 255;
inline constexpr std::size_t kFailedFileReasonChars = 1000;
inline constexpr std::size_t kMaxFailedFileBody = 256 * 1024 * 1024;
// True for the upload addresses of failed files (their bodies may be large).
bool is_failed_file_upload(std::string_view path);

// Several writes, and the accounts whose claims they change, made in one
// transaction and announced after it.
struct Batch {
  std::vector<Write> writes;
  std::vector<std::string> changed_accounts;
  std::vector<std::string> removed_blobs;  // blob paths whose files go after the commit
};

class Routes {
 public:
  explicit Routes(Context& context);
  void add(Router& router);
  // Empties the REST tables (test-control reset).
  static void wipe(Db& db);
  // Forgets the import answers queued by the test control.
  void reset_test_answers();
  // Refills the rate limits of the routes (test-control reset).
  void reset_limits();
  // Whether `path` is an upload address still waiting for its file: asked on
  // the request's headers, so that a stranger's body is never read.
  bool upload_expected(std::string_view path) const;

 private:
  enum class Access { SignedIn, Verified };
  using CallerStep = std::function<void(Request&, Db&, Reply&, const Account&)>;
  using Step = std::function<void(Request&, Db&, Reply&)>;

  void add_auth(Router& router);
  void add_users(Router& router);
  void add_team(Router& router);
  void add_sharing(Router& router);
  void add_bulk(Router& router);
  void add_telemetry(Router& router);
  void add_cad(Router& router);
  void add_import(Router& router);  // geometry_import.cpp
  void add_failed_files(Router& router);  // failed_files.cpp
  // Forgets the failed files older than their keeping time, rows and files.
  void purge_failed_files(Db& db);
  void load_expected_uploads(Db& db);

  // A route whose step runs on `pool` with the signed-in caller.
  void signed_in(Router& router, const char* method, const char* path, WorkerPool& pool, Access access,
                 CallerStep step);
  void open(Router& router, const char* method, const char* path, WorkerPool& pool, Step step);

  // The account behind the request's bearer (Context::caller) when one is
  // given; nothing without one.
  std::optional<Account> optional_caller(Db& db, const Request& request) const;

  // HMAC-SHA256 of a code under the folder's secret, as hex: how codes are kept.
  std::string keyed_hash(std::string_view code) const;
  std::int64_t now() const;
  // Mail for an address (on the writer): the addressee's outbox with
  // --local-mail, else a private file for the operator in the data folder.
  void send_mail(Db& db, const std::string& to, const std::string& subject, const std::string& text);
  // Commits the batch inside the caller's transaction, commits that, then
  // tells listeners and the changed accounts and removes the dropped pictures.
  void finish(Db& db, Transaction& tx, Batch& batch);

  // Team work shared by the routes: dissolving a team (members' claims
  // cleared, its documents and picture gone) and changing one member's claims.
  void dissolve_team(Db& db, const std::string& team_id, Batch& batch);
  void set_team_claims(Db& db, Account account, const std::string& team_id, int perm, const std::string& owner_email,
                       Batch& batch);
  void remove_account(Db& db, const Account& account, Batch& batch);

  Context& c_;
  mutable std::mutex uploads_mutex_;
  std::map<std::string, std::int64_t> expected_uploads_;  // keyed hash of the address → until (ms)
  std::shared_ptr<CannedImportAnswers> import_answers_;
  // Geometry imports per user: a burst refilled over a minute, and a day's quota.
  std::shared_ptr<RateLimiter> imports_per_minute_, imports_per_day_;
  // Bikes sent into inboxes: per sender, and per recipient address (known or not).
  RateLimiter sends_by_sender_{20, 180'000};
  RateLimiter sends_by_recipient_{30, 120'000};
  // Error reports anyone may post: per client address group, and in all.
  RateLimiter reports_by_address_{30, 10'000};
  RateLimiter reports_overall_{300, 1'000};
};

// The paths of a document and of every document below it.
std::vector<std::string> documents_under(Db& db, const std::string& doc_path);
// Forgets the picture stored under `path` (userImages/…, teamImages/…); its
// file goes once the batch is committed.
void drop_blob(Db& db, const std::string& path, Batch& batch);
Write delete_doc(const std::string& path);
// One value of a URL query ("a=1&b=2"), percent-decoded.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

}  // namespace rest
}  // namespace kinetrix::backend
