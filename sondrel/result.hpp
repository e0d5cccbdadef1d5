// Errors as values: the engines' shared result type under sondrel's names.
#pragma once

#include <kinetrix/result.hpp>

namespace sondrel {
using kinetrix::Done;
using kinetrix::Error;
using kinetrix::Result;
using kinetrix::Status;
}  // namespace sondrel
