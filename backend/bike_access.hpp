// The check-out and read-only rules of saved bikes, on top of the library
// rules: a team bike checked out by one member is written only by that member
// (a team admin may check it back in), and a locked bike changes only in its
// lock and check-out fields (unlocking is one such change) or goes as a whole.
//
// A bike is two documents with one id, its listing ({library}/{owner}/bike-info/{id},
// which holds the lock and check-out fields) and its body (…/bike-data/{id}).
// The rules are checked on the batch as a whole, from the bike as stored before
// it to the bike as the batch leaves it, so a write of the body alone, or a
// batch that deletes a listing and writes it again, is held to the stored lock.
#pragma once

#include <string>
#include <vector>

#include "documents.hpp"
#include "rules.hpp"

namespace kinetrix::backend {

// Whether `doc_segments` names a bike listing or body ({library}/{owner}/bike-info|bike-data/{id}).
bool is_bike_document(const std::vector<std::string>& doc_segments);

// One bike changed by a batch: its listing before and after (nullptr: missing)
// and whether its body changed. `team`: the bike is in a team library.
bool bike_change_allowed(const Caller& caller, bool team, const Json* listing_before, const Json* listing_after,
                         bool body_changed);

// Every bike the batch's changes touch, its stored listing read from `db`
// when the batch does not write it; throws permission-denied naming the first
// changed document of a bike the rules refuse.
void check_bike_locks(const Caller& caller, Db& db, const std::vector<Change>& changes);

}  // namespace kinetrix::backend
