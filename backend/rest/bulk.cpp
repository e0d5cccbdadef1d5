// Bulk export and import of the user's bikes as one ZIP archive of bike
// files. The export is streamed: the archive is written a few hundred
// kilobytes at a time, as the client takes it, so its size never sits in
// memory. The import reads the whole archive (at most 50 MiB) within caps on
// its entries before it stores anything, then stores every new bike of it in
// one transaction.
#include <libsoup/soup.h>

#include <memory>
#include <set>

#include "bike_files.hpp"
#include "rest.hpp"
#include "context.hpp"
#include "zip.hpp"

namespace kinetrix::backend::rest {

namespace {

// fill keeps adding bike files until the archive's pending bytes reach this size (256 × 1024 =
// 262144), so a piece is about this large; one large bike file can take it past that.
constexpr std::size_t kExportPiece = 256 * 1024;

// One bike to export, gathered before streaming starts; only its listing is held, and its body is
// read when fill reaches it.
struct ExportItem {
  std::string folder;     // "private" or "team"
  Json listing;
  std::string body_path;  // …/bike-data/{id}
};

// The archive of the listed bikes, made a piece at a time on the readers.
class ExportSource : public BodySource, public std::enable_shared_from_this<ExportSource> {
 public:
  // readers_ is kept as a reference, so the pool must outlive the source; now_s is the time
  // stamped on every entry of the archive.
  ExportSource(WorkerPool& readers, std::vector<ExportItem> items, std::int64_t now_s)
      : readers_(readers), items_(std::move(items)), now_s_(now_s) {}

  // Each call schedules one fill on the reader pool. The captured shared_from_this keeps the
  // source alive while the job waits, so the source must be owned by a shared_ptr. Once ended_ is
  // set, next answers empty text at once without a job. An exception during fill delivers no piece
  // at all instead of text.
  void next(std::function<void(std::optional<std::string>)> deliver) override {
    if (ended_) return deliver(std::string());
    readers_.run([self = shared_from_this(), deliver = std::move(deliver)](Db& db) {
      std::optional<std::string> piece;
      try {
        piece = self->fill(db);
      } catch (const std::exception&) {
        piece.reset();
      }
      deliver(std::move(piece));
    });
  }

 private:
  // Reads bodies one item at a time until the piece size is reached or the list runs out; at_
  // advances even for a skipped item. For example, with three small bikes, the first call adds all
  // three, finishes the archive and hands over everything; the next call takes empty text, which
  // sets ended_.
  std::string fill(Db& db) {
    while (zip_.pending() < kExportPiece && at_ < items_.size()) {
      const ExportItem& item = items_[at_++];
      const DocSnapshot body = read_doc(db, item.body_path);
      if (!body.exists) continue;  // deleted since the export began
      // Entries go under their folder, "private" or "team", with a name made unique by
      // unique_name.
      zip_.add(item.folder + "/" + unique_name(item.folder, bike_file_name(item.listing)),
               bike_file_text(item.listing, body.data), now_s_);
    }
    // finished_ makes finish run only once, although fill is called again after the last item.
    if (at_ == items_.size() && !finished_) {
      zip_.finish();
      finished_ = true;
    }
    std::string piece = zip_.take();
    if (piece.empty()) ended_ = true;
    return piece;
  }

  // Keys in used_ include the folder, so the same name may appear once in "private" and once in
  // "team". The stem drops the extension from the end. For example, a third "a_2020_b_1.tarvo" in
  // one folder becomes "a_2020_b_1 (3).tarvo".
  std::string unique_name(const std::string& folder, const std::string& name) {
    const std::string stem = name.substr(0, name.size() - std::string_view(kBikeFileExtension).size());
    std::string candidate = name;
    for (int n = 2; !used_.insert(folder + "/" + candidate).second; ++n) {
      candidate = stem + " (" + std::to_string(n) + ")" + kBikeFileExtension;
    }
    return candidate;
  }

  WorkerPool& readers_;
  std::vector<ExportItem> items_;
  std::int64_t now_s_;
  std::size_t at_ = 0;
  ZipWriter zip_;
  bool finished_ = false;
  bool ended_ = false;
  std::set<std::string> used_;
};

// The bytes of the form field "file" of a multipart/form-data body (a view
// into the body).
std::string_view file_field(const Request& r) {
  // The content type carries the multipart boundary, so it is handed to libsoup as is. The first
  // part whose disposition names "file" wins, and every libsoup object is freed before returning.
  const std::string type(r.header("content-type"));
  if (!type.starts_with("multipart/form-data")) {
    throw invalid_argument("file", "must be sent as a multipart/form-data field");
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_MULTIPART);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  // The body is wrapped without a copy, so the returned view points into r.body and is valid only
  // while that body is.
  GBytes* body = g_bytes_new_static(r.body.data(), r.body.size());
  SoupMultipart* form = soup_multipart_new_from_message(headers, body);
  std::optional<std::string_view> file;
  if (form) {
    for (int i = 0; i < soup_multipart_get_length(form) && !file; ++i) {
      SoupMessageHeaders* part_headers = nullptr;
      GBytes* part_body = nullptr;
      if (!soup_multipart_get_part(form, i, &part_headers, &part_body)) continue;
      char* disposition = nullptr;
      GHashTable* params = nullptr;
      if (soup_message_headers_get_content_disposition(part_headers, &disposition, &params)) {
        const auto* name = static_cast<const char*>(g_hash_table_lookup(params, "name"));
        if (name && std::string_view(name) == "file") {
          gsize size = 0;
          const auto* data = static_cast<const char*>(g_bytes_get_data(part_body, &size));
          file = std::string_view(data ? data : "", size);
        }
        g_free(disposition);
        g_hash_table_destroy(params);
      }
    }
    soup_multipart_free(form);
  }
  g_bytes_unref(body);
  soup_message_headers_unref(headers);
  // Both a body libsoup cannot split and a form without a "file" part end here, as an invalid
  // argument.
  if (!file) throw invalid_argument("file", "is missing (a multipart/form-data field named \"file\")");
  return *file;
}

// Entries that are not the user's files: folders' metadata of other systems.
bool ignored_entry(const std::string& name) {
  // Splits the entry name on "/" and ignores it when any part starts with "." or is "__MACOSX".
  // For example, "__MACOSX/x.tarvo" and "bikes/.DS_Store" are ignored, while "private/a.tarvo" is
  // kept.
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto slash = name.find('/', start);
    const std::string_view part = std::string_view(name).substr(start, slash == std::string::npos ? slash : slash - start);
    if (part.starts_with(".") || part == "__MACOSX") return true;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return false;
}

}  // namespace

void Routes::add_bulk(Router& router) {
  signed_in(router, "POST", "/core/account/bulk-export", c_.readers(), Access::Verified,
            [this](Request&, Db& db, Reply& reply, const Account& me) {
              // All listings are gathered in this one reader job; ExportSource reads the bodies
              // later, piece by piece.
              std::vector<ExportItem> items;
              const auto gather = [&](const std::string& folder, const std::string& library) {
                const Query query = parse_query(Json{{"collection", library + "/bike-info"}});
                for (auto& doc : run_query(db, query)) {
                  // The listing's id is the last segment of its path, and the body with the same
                  // id sits under bike-data.
                  const std::string id = doc.path.substr(doc.path.rfind('/') + 1);
                  items.push_back({folder, std::move(doc.data), library + "/bike-data/" + id});
                }
              };
              gather("private", "user-data/" + me.uid);
              // The team folder is exported only when the account has a team id and that team's
              // document exists.
              if (!me.team_id.empty() && read_doc(db, "team-data/" + me.team_id).exists) {
                gather("team", "team-data/" + me.team_id);
              }
              Response out;
              out.content_type = "application/zip";
              out.headers.emplace_back("Content-Disposition", "attachment; filename=\"bikes.zip\"");
              out.headers.emplace_back("Cache-Control", "no-store");
              // The entry time is in seconds, now() divided by 1000.
              out.source = std::make_shared<ExportSource>(c_.readers(), std::move(items), now() / 1000);
              reply(std::move(out));
            });

  signed_in(router, "POST", kBulkImportPath, c_.slow(), Access::Verified,
            [this](Request& r, Db&, Reply& reply, const Account& me) {
              // The archive is a view into r.body; its size is checked against kMaxImportArchive
              // before anything is unpacked.
              const std::string_view archive = file_field(r);
              if (archive.size() > kMaxImportArchive) throw invalid_argument("file", "is larger than 50 MiB");
              const std::string author = me.display_name.empty() ? me.email : me.display_name;
              // Held by a shared_ptr so the writer job below can take the parsed bikes with it.
              auto bikes = std::make_shared<std::vector<LibraryBike>>();
              int failed = 0;
              // An entry counts as failed when it is not JSON, is not a bike, or has a body whose
              // dumped text exceeds kMaxDocumentBytes. Ids stay empty here and are given at store
              // time.
              read_zip(archive, ZipLimits{}, "file", [&](const std::string& name, std::string& data) {
                if (ignored_entry(name)) return;
                const auto bike = read_json(data);
                std::string problem;
                auto read = !bike ? std::nullopt : library_bike_from_file(*bike, "", now(), author, problem);
                if (!read || read->body.dump().size() > kMaxDocumentBytes) {
                  ++failed;
                  return;
                }
                bikes->push_back(std::move(*read));
              });
              // Every entry has been read by now, so the archive is cleared before the request
              // moves to the writer job.
              r.body.clear();
              // One transaction both reads the library's existing keys and writes. Each stored key
              // joins known, so duplicates within the archive are skipped too. For example, two
              // copies of a bike absent from the library give imported 1 and skipped 1.
              c_.on(c_.writer(), std::move(r), reply, [this, bikes, failed, uid = me.uid](Request&, Db& db, Reply& reply) {
                Transaction tx(db);
                const std::string library = "user-data/" + uid;
                std::set<BikeKey> known;
                for (const auto& doc : run_query(db, parse_query(Json{{"collection", library + "/bike-info"}}))) {
                  known.insert(key_of_listing(doc.data));
                }
                int imported = 0;
                int skipped = 0;
                Batch batch;
                for (auto& bike : *bikes) {
                  if (!known.insert(bike.key).second) {
                    ++skipped;
                    continue;
                  }
                  // The listing and body share a fresh 20-character id, which is also written into
                  // the listing.
                  const std::string id = random_id(20);
                  bike.listing["id"] = id;
                  batch.writes.push_back(set_doc(library + "/bike-info/" + id, std::move(bike.listing)));
                  batch.writes.push_back(set_doc(library + "/bike-data/" + id, std::move(bike.body)));
                  ++imported;
                }
                // The reply counts bikes stored, bikes already present (skipped) and entries that
                // could not be read (failed).
                finish(db, tx, batch);
                reply(Response::json(200, Json{{"imported", imported}, {"skipped", skipped}, {"failed", failed}}));
              });
            });
}

}  // namespace kinetrix::backend::rest
