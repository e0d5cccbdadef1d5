/*
 * Tracks every listening socket and fans out document and query snapshots as frames for the caller
 * to send. Each socket's Conn holds its caller, token expiry and listener ids, each mapped to a
 * group key: "d" plus a document path, or "q" plus a query key. Each Group holds the (socket, id)
 * pairs sharing it, and queries_by_collection_ indexes query groups by collection. on_commit can
 * therefore find the affected groups, build each body once and send it to every listener of that
 * group. Losing access, token expiry or account changes end listeners with an error frame carrying
 * their id; unsubscribe keeps groups and the index consistent.
 */
#include "hub.hpp"

#include "caller.hpp"
#include "store.hpp"

namespace kinetrix::backend {

namespace {

std::string error_frame(const std::string* id, const ApiError& e) {
  Json j{{"type", "error"}, {"code", e.code}, {"message", e.what()}};
  // The id is present only when the failing frame carried a string id.
  if (id) j["id"] = *id;
  return j.dump();
}

ApiError unauthenticated(const std::string& message) { return ApiError(401, "unauthenticated", message); }

}  // namespace

// try_emplace keeps the existing state if the same connection is opened twice.
void Hub::open(std::uint64_t conn) { conns_.try_emplace(conn); }

bool Hub::waiting_for_auth(std::uint64_t conn) const {
  const auto it = conns_.find(conn);
  // An unknown connection reports false, not waiting.
  return it != conns_.end() && !it->second.caller;
}

void Hub::close(std::uint64_t conn) {
  const auto it = conns_.find(conn);
  if (it == conns_.end()) return;
  while (!it->second.subs.empty()) unsubscribe(conn, it->second, it->second.subs.begin()->first);
  conns_.erase(it);
}

void Hub::clear() {
  conns_.clear();
  groups_.clear();
  queries_by_collection_.clear();
}

std::size_t Hub::listener_count() const {
  std::size_t n = 0;
  for (const auto& [id, c] : conns_) n += c.subs.size();
  return n;
}

std::vector<Outgoing> Hub::on_frame(std::uint64_t conn, std::string_view text) {
  auto it = conns_.find(conn);
  // Frames from a socket that was never opened, or already closed, are ignored without an answer.
  if (it == conns_.end()) return {};
  Conn& c = it->second;
  Json frame;
  try {
    frame = parse_json(text, "frame");
    if (!frame.is_object() || !frame.contains("type") || !frame["type"].is_string()) {
      throw invalid_argument("type", "must be a string");
    }
    const std::string type = frame["type"].get<std::string>();
    if (type == "auth") return auth(conn, c, frame);
    if (type == "subscribe") return subscribe(conn, c, frame);
    if (type == "unsubscribe") {
      unsubscribe(conn, c, require_string(frame, "id"));
      return {};
    }
    throw invalid_argument("type", "must be \"auth\", \"subscribe\" or \"unsubscribe\"");
  } catch (const ApiError& e) {
    std::optional<std::string> id;
    if (frame.is_object() && frame.contains("id") && frame["id"].is_string()) id = frame["id"].get<std::string>();
    return {Outgoing{conn, error_frame(id ? &*id : nullptr, e)}};
  }
}

std::vector<Outgoing> Hub::auth(std::uint64_t conn, Conn& c, const Json& frame) {
  const std::string token = require_string(frame, "token");
  auto who = identify(signer_, clock_.now_ms(), db_, token);
  if (const auto* why = std::get_if<Refusal>(&who)) throw refused(*why, Audience::Documents);
  const auto& [account, claims] = std::get<Identified>(who);
  // The same user may send a fresh token to extend the socket's life. Switching users on a live
  // socket is refused, so existing listeners never run under another identity.
  if (c.caller && c.caller->uid != account.uid) {
    throw invalid_argument("token", "belongs to another user than this socket's; open a new socket");
  }
  c.caller = account.caller();
  // The token's expiry is in seconds; ×1000 turns 3600 into 3600000 ms, which is compared with the
  // clock's milliseconds.
  c.expires_ms = claims.expires * 1000;
  return {Outgoing{conn, Json{{"type", "authenticated"}, {"uid", account.uid}, {"expiresAt", c.expires_ms}}.dump()}};
}

std::vector<Outgoing> Hub::subscribe(std::uint64_t conn, Conn& c, const Json& frame) {
  const std::string id = require_string(frame, "id");
  if (id.empty() || id.size() > kMaxListenerIdBytes) throw invalid_argument("id", "must have 1 to 128 characters");
  if (!c.caller) throw unauthenticated("Send an auth frame with an ID token first.");
  std::vector<Outgoing> out;
  // Expiry is checked before anything else is read, and ends every other listener of this socket
  // as well.
  if (expired(conn, c, out)) throw unauthenticated("The ID token has expired; send a fresh one.");
  if (c.subs.contains(id)) throw invalid_argument("id", "is already a listener of this socket");
  if (c.subs.size() >= kMaxListenersPerSocket) {
    throw ApiError(429, "resource-exhausted", "A socket may hold at most 500 listeners.");
  }
  Group g;
  std::string key;
  if (frame.contains("doc")) {
    if (!frame["doc"].is_string()) throw invalid_argument("doc", "must be a string");
    g.doc = parse_doc_path(frame["doc"].get<std::string>(), "doc");
    // The "d"/"q" prefix keeps document and query keys apart, so equal listeners of any sockets
    // share one group.
    key = "d" + g.doc->text;
  } else if (frame.contains("query")) {
    g.query = parse_query(frame["query"]);
    // Query rules are checked before running the query, but a document's rules need its data, so
    // it is read first and checked afterwards.
    check_query(*c.caller, *g.query);
    key = "q" + g.query->key();
  } else {
    throw invalid_argument("doc", "a subscription names a doc or a query");
  }
  DocSnapshot doc;
  // Reading and checking happen before the group is inserted, so a refused subscription leaves no
  // trace in groups_ or the index.
  const std::string body = group_body(g, &doc);
  if (g.doc && !allowed(*c.caller, g, &doc)) throw permission_denied(g.doc->text);

  auto [git, fresh] = groups_.try_emplace(key, std::move(g));
  // Only a newly created query group is indexed, which gives at most one index entry per query
  // group.
  if (fresh && git->second.query) queries_by_collection_.emplace(git->second.query->collection.text, key);
  git->second.subs.emplace(conn, id);
  c.subs.emplace(id, key);
  out.push_back(Outgoing{conn, snapshot_text(id, current_version(db_), body)});
  return out;
}

void Hub::unsubscribe(std::uint64_t conn, Conn& c, const std::string& id) {
  const auto sit = c.subs.find(id);
  // An unknown id is ignored silently.
  if (sit == c.subs.end()) return;
  const auto git = groups_.find(sit->second);
  if (git != groups_.end()) {
    git->second.subs.erase({conn, id});
    if (git->second.subs.empty()) {
      if (git->second.query) {
        // Only the index entry whose key equals this group's is removed; other queries on the same
        // collection stay.
        auto [b, e] = queries_by_collection_.equal_range(git->second.query->collection.text);
        for (auto q = b; q != e; ++q) {
          if (q->second == git->first) {
            queries_by_collection_.erase(q);
            break;
          }
        }
      }
      groups_.erase(git);
    }
  }
  c.subs.erase(sit);
}

std::string Hub::group_body(const Group& g, DocSnapshot* doc_out) {
  if (g.doc) {
    *doc_out = read_doc(db_, g.doc->text);
    // A fragment without braces; snapshot_text wraps it into
    // {"type":"snapshot","id":"a","version":7,"doc":{...}}.
    return "\"doc\":" + doc_out->to_json().dump();
  }
  std::string body = "\"docs\":[";
  bool first = true;
  for (const auto& s : run_query(db_, *g.query)) {
    if (!first) body += ',';
    first = false;
    body += s.to_json().dump();
  }
  body += ']';
  return body;
}

bool Hub::allowed(const Caller& caller, const Group& g, const DocSnapshot* doc) const {
  // A missing document is checked with no data, so rules that depend on its fields see none.
  if (g.doc) return may_read(caller, g.doc->segments, doc && doc->exists ? &doc->data : nullptr);
  return may_query(caller, *g.query);
}

std::string Hub::snapshot_text(const std::string& id, std::int64_t version, const std::string& body) const {
  return R"({"type":"snapshot","id":)" + Json(id).dump() + R"(,"version":)" + std::to_string(version) + "," + body +
         "}";
}

Outgoing Hub::ended(std::uint64_t conn, const std::string& id, const ApiError& why) {
  return Outgoing{conn, error_frame(&id, why)};
}

bool Hub::expired(std::uint64_t conn, Conn& c, std::vector<Outgoing>& out) {
  // A token counts as expired once now_ms reaches expires_ms. Sockets without a caller never count
  // as expired.
  if (!c.caller || c.expires_ms > clock_.now_ms()) return false;
  const auto why = unauthenticated("The ID token has expired; send a fresh one and subscribe again.");
  while (!c.subs.empty()) {
    const std::string id = c.subs.begin()->first;
    out.push_back(ended(conn, id, why));
    unsubscribe(conn, c, id);
  }
  // Dropping the caller makes the socket wait for a new auth frame before it may subscribe again.
  c.caller.reset();
  return true;
}

std::vector<Outgoing> Hub::on_commit(const CommitResult& commit) {
  std::vector<std::string> touched;
  for (const auto& change : commit.changes) {
    const std::string doc_key = "d" + change.path;
    if (groups_.contains(doc_key)) touched.push_back(doc_key);
    const auto slash = change.path.rfind('/');
    // The parent collection is the path up to its last slash: "teams/t1/members/u2" gives
    // "teams/t1/members".
    const std::string collection = change.path.substr(0, slash);
    auto [b, e] = queries_by_collection_.equal_range(collection);
    for (auto q = b; q != e; ++q) {
      const Query& query = *groups_.at(q->second).query;
      // Matching either the old or the new state makes a document that leaves a query's results
      // also send a snapshot without it.
      if ((change.before && query.matches(*change.before)) || (change.after && query.matches(*change.after))) {
        touched.push_back(q->second);
      }
    }
  }
  std::vector<Outgoing> out;
  std::set<std::string> done;
  std::set<std::uint64_t> expired_checked;
  for (const auto& key : touched) {
    // A group touched by several changes of one commit is rebuilt and sent only once.
    if (!done.insert(key).second) continue;
    auto git = groups_.find(key);
    if (git == groups_.end()) continue;
    DocSnapshot doc;
    const std::string body = group_body(git->second, &doc);
    // Copy: ending a listener changes the group's set.
    const auto subs = git->second.subs;
    for (const auto& [conn, id] : subs) {
      auto cit = conns_.find(conn);
      if (cit == conns_.end()) continue;
      Conn& c = cit->second;
      // Each socket's expiry is checked once per commit; an expired socket gets error frames
      // instead of the snapshot.
      if (expired_checked.insert(conn).second && expired(conn, c, out)) continue;
      // The listener may already have ended earlier in this loop, when its socket expired through
      // another group.
      if (!c.subs.contains(id)) continue;
      if (!c.caller || !allowed(*c.caller, git->second, &doc)) {
        out.push_back(ended(conn, id, permission_denied(git->second.doc ? git->second.doc->text
                                                                        : git->second.query->collection.text)));
        unsubscribe(conn, c, id);
        // unsubscribe may erase the group when its last listener leaves, so the iterator is looked
        // up again.
        git = groups_.find(key);
        if (git == groups_.end()) break;
        continue;
      }
      // Snapshots carry the commit's version, so clients can order them against the first
      // snapshot's current_version.
      out.push_back(Outgoing{conn, snapshot_text(id, commit.version, body)});
    }
  }
  return out;
}

std::vector<Outgoing> Hub::on_account_changed(const std::string& uid) {
  std::vector<Outgoing> out;
  const auto account = find_account(db_, uid);
  for (auto& [conn, c] : conns_) {
    if (!c.caller || c.caller->uid != uid) continue;
    if (!account || account->disabled) {
      const auto why = unauthenticated("The account is gone or disabled.");
      while (!c.subs.empty()) {
        const std::string id = c.subs.begin()->first;
        out.push_back(ended(conn, id, why));
        unsubscribe(conn, c, id);
      }
      c.caller.reset();
      continue;
    }
    // The account is read again so that new claims take effect on the socket's later checks.
    c.caller = account->caller();
    const auto subs = c.subs;
    for (const auto& [id, key] : subs) {
      const auto git = groups_.find(key);
      if (git == groups_.end()) continue;
      DocSnapshot doc;
      // Documents are re-read because read rules may look at their fields; for queries the empty
      // snapshot is unused.
      if (git->second.doc) doc = read_doc(db_, git->second.doc->text);
      if (!allowed(*c.caller, git->second, &doc)) {
        out.push_back(ended(conn, id, permission_denied(git->second.doc ? git->second.doc->text
                                                                        : git->second.query->collection.text)));
        unsubscribe(conn, c, id);
      }
    }
  }
  return out;
}

}  // namespace kinetrix::backend
