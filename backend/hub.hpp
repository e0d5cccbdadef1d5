// Live listening: the state of every WebSocket of /db/listen and its
// listeners. Runs on the writer thread only, so that a subscription's first
// snapshot and the snapshots after commits go out in commit order.
//
// Frames in:  {type: "auth", token}
//             {type: "subscribe", id, doc: path} | {type: "subscribe", id, query: {collection, where, limit}}
//             {type: "unsubscribe", id}
// Frames out: {type: "authenticated", uid, expiresAt}
//             {type: "snapshot", id, version, doc} | {..., docs}
//             {type: "error", id?, code, message}  (with an id: that listener has ended)
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "accounts.hpp"
#include "documents.hpp"
#include "rules.hpp"
#include "sqlite.hpp"
#include "tokens.hpp"

namespace kinetrix::backend {

inline constexpr std::size_t kMaxListenersPerSocket = 500;
inline constexpr std::size_t kMaxListenerIdBytes = 128;

struct Outgoing {
  std::uint64_t conn;
  std::string text;
};

class Hub {
 public:
  Hub(Db& db, const TokenSigner& signer, const Clock& clock) : db_(db), signer_(signer), clock_(clock) {}

  void open(std::uint64_t conn);
  void close(std::uint64_t conn);
  // One text frame of a socket.
  std::vector<Outgoing> on_frame(std::uint64_t conn, std::string_view text);
  // After a commit: a snapshot to every listener whose document or query it touched.
  std::vector<Outgoing> on_commit(const CommitResult& commit);
  // After the user's claims changed (or the account went): listeners that
  // lost access end with "permission-denied".
  std::vector<Outgoing> on_account_changed(const std::string& uid);

  std::size_t listener_count() const;
  // An open socket that has not yet sent a good "auth" frame.
  bool waiting_for_auth(std::uint64_t conn) const;
  std::size_t socket_count() const { return conns_.size(); }
  void clear();

 private:
  struct Conn {
    std::optional<Caller> caller;
    std::int64_t expires_ms = 0;
    std::map<std::string, std::string> subs;  // listener id → group key
  };
  struct Group {
    std::optional<DocPath> doc;
    std::optional<Query> query;
    std::set<std::pair<std::uint64_t, std::string>> subs;
  };

  std::vector<Outgoing> auth(std::uint64_t conn, Conn& c, const Json& frame);
  std::vector<Outgoing> subscribe(std::uint64_t conn, Conn& c, const Json& frame);
  void unsubscribe(std::uint64_t conn, Conn& c, const std::string& id);
  // Snapshot bodies ("doc": {...} or "docs": [...]) of a group as it stands.
  std::string group_body(const Group& g, DocSnapshot* doc_out);
  bool allowed(const Caller& caller, const Group& g, const DocSnapshot* doc) const;
  std::string snapshot_text(const std::string& id, std::int64_t version, const std::string& body) const;
  Outgoing ended(std::uint64_t conn, const std::string& id, const ApiError& why);
  // Every listener of a socket whose token ran out ends "unauthenticated".
  bool expired(std::uint64_t conn, Conn& c, std::vector<Outgoing>& out);

  Db& db_;
  const TokenSigner& signer_;
  const Clock& clock_;
  std::map<std::uint64_t, Conn> conns_;
  std::map<std::string, Group> groups_;
  std::multimap<std::string, std::string> queries_by_collection_;
};

}  // namespace kinetrix::backend
