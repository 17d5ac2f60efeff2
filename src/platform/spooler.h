// The system's print spooler: the installed printers, one raw document to
// one of them, and the state of its queue. Windows speaks to its spooler
// (winspool); Linux to CUPS through libcups, loaded when first needed, so
// that one build runs on a machine with or without it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace platform::spooler {

// One installed printer, named in UTF-8 as the system names it.
struct Printer {
  std::string name;
  bool is_default = false;
};

// What a queue's state says is in the way of printing; the flags' order is
// the order in which they are told.
enum Problem : unsigned {
  paused = 1u << 0,
  offline = 1u << 1,
  paper_out = 1u << 2,
  paper_jam = 1u << 3,
  door_open = 1u << 4,
  error = 1u << 5,
};

struct QueueState {
  unsigned problems = 0;           // Problem flags
  std::uint64_t jobs_waiting = 0;  // the queue's job count
};

// No spooler can be reached (the Windows spooler service is stopped; no
// CUPS library or daemon on Linux); what() is the system's text.
class NoSpooler : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The spooler does not list a printer of that name.
class PrinterNotFound : public std::runtime_error {
 public:
  PrinterNotFound() : std::runtime_error("printer not found") {}
};

// Any other failure, the spooler's own time limit among them; what() is
// the system's text.
class SpoolerError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A print that failed once the spooler had made its job (`job`, the
// spooler's number for it): nothing of it prints, because either no byte of
// the document was handed over, or the spooler confirmed the job's
// cancellation before this was thrown.
class JobFailed : public SpoolerError {
 public:
  JobFailed(const std::string& what, std::uint64_t number) : SpoolerError(what), job(number) {}
  std::uint64_t job;
};

// The document was handed over, and then the spooler confirmed neither the
// job nor its cancellation within the limits: the job may still print.
class Unconfirmed : public std::runtime_error {
 public:
  Unconfirmed(const std::string& what, std::uint64_t number)
      : std::runtime_error(what), job(number) {}
  std::uint64_t job;
};

// The queue holds the agent's largest number of waiting jobs already;
// nothing was queued.
class QueueFull : public std::runtime_error {
 public:
  QueueFull() : std::runtime_error("queue full") {}
};

// Every call returns or throws within `limit`: the spooler is asked on a
// worker thread of its own, and a spooler that hangs is left to it (the
// worker abandons the job at its next step: it never completes a document
// after its caller was told it failed); while a spooler keeps many such
// workers (detail::MAX_RUNNING_WORKERS), a call throws SpoolerError at once
// without asking it. Names are matched against the printers that the
// spooler lists, ignoring case as that spooler does, before anything is
// opened: a name that it does not list (a remote connection, a special open
// string) reaches no system call but the listing.

// In the spooler's order. Throws NoSpooler, SpoolerError.
[[nodiscard]] std::vector<Printer> list_printers(std::chrono::milliseconds limit);

// One raw document (RAW datatype on Windows, a raw job on CUPS) holding
// exactly `bytes`, titled `title`. Returns the spooler's number for the job,
// only once the spooler has taken the whole document. While the queue holds
// `max_waiting` jobs of this title and this user that have not ended (as
// the spooler lists them), throws QueueFull and queues nothing; the count
// and the new job are one step for all callers in the process. Once the
// limit has passed with the document handed over, the job is cancelled and
// the spooler's answer awaited (detail::CANCEL_LIMIT more): JobFailed when it
// confirms, Unconfirmed otherwise; a failure before the document's first
// byte is JobFailed when the spooler had made the job (it is dropped),
// SpoolerError otherwise. Throws PrinterNotFound, NoSpooler, SpoolerError,
// JobFailed, Unconfirmed, QueueFull.
[[nodiscard]] std::uint64_t print_raw(std::string_view name,
                                      std::shared_ptr<const std::string> bytes,
                                      std::string_view title, std::uint64_t max_waiting,
                                      std::chrono::milliseconds limit);

// What the spooler says of one job of a queue.
struct JobReading {
  enum class Kind {
    waiting,    // still queued, spooling or being sent to the port
    delivered,  // the spooler passed all of it to the printer's port, no error seen
    failed,     // aborted, cancelled, or held by an error of the job or the printer
  };
  Kind kind = Kind::waiting;
  unsigned problems = 0;  // Problem flags of the job and its printer
};

// The job `job` of queue `name` as the spooler tells it now; a job that the
// spooler no longer lists reads as delivered (no error was seen while it
// was). Throws PrinterNotFound, NoSpooler, SpoolerError.
[[nodiscard]] JobReading job_state(std::string_view name, std::uint64_t job,
                                   std::chrono::milliseconds limit);

// CUPS's job-state (3 pending, 4 held, 5 processing, 6 stopped,
// 7 canceled, 8 aborted, 9 completed; 0: not listed) and job-state-reasons,
// with the problems of its queue.
[[nodiscard]] JobReading cups_job_reading(int state, std::string_view reasons,
                                          unsigned queue_problems);

// A Windows JOB_INFO_1's Status bits (`listed` false: GetJobW found no such
// job), with the problems of its printer.
[[nodiscard]] JobReading windows_job_reading(bool listed, std::uint32_t status,
                                             unsigned printer_problems);

// Throws PrinterNotFound, NoSpooler, SpoolerError.
[[nodiscard]] QueueState queue_state(std::string_view name, std::chrono::milliseconds limit);

// The problems that a Windows PRINTER_INFO_2's Status bits and Attributes
// say (the work-offline attribute reads as offline).
[[nodiscard]] unsigned windows_problems(std::uint32_t status, std::uint32_t attributes);

// windows_problems, and offline where the port monitor has marked the job
// at the head of the queue offline or in error (JOB_INFO_1's Status; 0 for
// an empty queue): the Standard TCP/IP port and the USB monitor say so of a
// printer that they cannot reach, while the printer's own bits stay 0.
[[nodiscard]] unsigned windows_queue_problems(std::uint32_t status, std::uint32_t attributes,
                                              std::uint32_t first_job_status);

// The problems that CUPS's printer-state (3 idle, 4 processing, 5 stopped)
// and printer-state-reasons keywords (comma-separated, as cups_dest_t
// options give them) say.
[[nodiscard]] unsigned cups_problems(int state, std::string_view reasons);

// What CUPS says of one queue, as queue_state reads it.
struct CupsQueue {
  int state = 0;                      // printer-state
  std::string_view reasons;           // printer-state-reasons, comma-separated
  std::string_view message;           // printer-state-message, as the backend wrote it
  std::uint64_t jobs_waiting = 0;     // the queue's active jobs
  std::int64_t seconds_in_state = 0;  // since printer-state-change-time
};

// cups_problems, and offline where the device cannot be reached while jobs
// wait: the socket backend's message that the printer "may not exist or is
// unavailable" (it refuses, or its name does not resolve), or a connection
// still being tried (connecting-to-device, "Connecting to printer") after
// CUPS_CONNECTING_OFFLINE, the time a printer has to take the agent's own
// connection.
[[nodiscard]] unsigned cups_queue_problems(const CupsQueue& queue);
inline constexpr std::int64_t CUPS_CONNECTING_OFFLINE_SECONDS = 5;

}  // namespace platform::spooler
