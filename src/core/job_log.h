// The service log's record of jobs: one line for each request that went to
// a printer, so that a security team can tell who printed what where.
// Outside service mode nothing is written.
#pragma once

#include <string>

#include "http/agent.h"

namespace core {

// Origin, printer and text are outside values: each is cut at this many
// bytes (then "..." follows), so that a page cannot fill the log with one
// request.
inline constexpr std::size_t MAX_JOB_FIELD_BYTES = 200;

// "Job: ROUTE ORIGIN PRINTER BYTES STATUS TEXT": ORIGIN is the Origin
// header or "-"; PRINTER is address ":" port, an IPv6 literal in brackets,
// or "printer:" and an installed printer's name;
// BYTES the job's size in UTF-8 (0 for a probe); STATUS and TEXT the
// answer's. Control characters are written \xHH, as failure reports write
// them; in ORIGIN and PRINTER a space is written \x20 too, so that only
// TEXT, the last field, holds blanks.
[[nodiscard]] std::string job_line(const http::Job& job);

// Writes job_line(job) to the service log in service mode; never fails.
void note_job(const http::Job& job) noexcept;

}  // namespace core
