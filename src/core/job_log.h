// The service log's record of jobs: one line for each request for which a
// connection to a printer was attempted, so that a security team can tell who printed what where.
// Outside service mode nothing is written.
#pragma once

#include <string>

#include "http/agent.h"

namespace core {

// Origin, printer and text are outside values: each is cut at this many
// bytes (then "..." follows), so that a page cannot fill the log with one
// request.
inline constexpr std::size_t MAX_JOB_FIELD_BYTES = 200;

// "Job: ROUTE ORIGIN PRINTER REACHED BYTES STATUS TEXT": ORIGIN is the
// Origin header or "-"; PRINTER is the request's address ":" port, an IPv6
// literal in brackets, or "printer:" and an installed printer's name as the
// request gave it; REACHED the address and port that the link connected
// to or last tried, as the system knows it (so an odd spelling of an
// address shows what it stood for), or "spooler:" and the spooler's
// number for the job of an installed printer (a line only once the spooler
// made the job);
// BYTES the job's size in UTF-8 (0 for a probe); STATUS and TEXT the
// answer's. Every field is written with common::log_escaped, blanks
// escaped too: seven fields, one line.
[[nodiscard]] std::string job_line(const http::Job& job);

// Writes job_line(job) to the service log in service mode; never fails.
void note_job(const http::Job& job) noexcept;

}  // namespace core
