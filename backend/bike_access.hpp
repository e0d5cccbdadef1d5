// The check-out and read-only rules of saved bikes, on top of the library
// rules: a team bike checked out by one member is written only by that member
// (a team admin may check it back in), and a locked bike's document changes
// only in its lock and check-out fields (unlocking is one such change).
#pragma once

#include <string>
#include <vector>

#include "rules.hpp"

namespace kinetrix::backend {

// Whether `doc_segments` names a bike listing or body ({library}/{owner}/bike-info|bike-data/{id}).
bool is_bike_document(const std::vector<std::string>& doc_segments);

// A write of a bike document from `before` to `after` (nullptr: missing / deleted)
// that the library rules already allow.
bool bike_write_allowed(const Caller& caller, const std::vector<std::string>& doc_segments, const Json* before,
                        const Json* after);

}  // namespace kinetrix::backend
