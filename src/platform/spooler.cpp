// What both spoolers share: reading their words for a queue's state. Pure
// functions, so that the Windows table is tested on Linux too (Wine leaves
// every Status bit 0).
#include "platform/spooler.h"

#include <string_view>

namespace platform::spooler {
namespace {

// PRINTER_INFO_2 Status bits and the work-offline attribute, as winspool.h
// defines them.
constexpr std::uint32_t STATUS_PAUSED = 0x00000001;
constexpr std::uint32_t STATUS_ERROR = 0x00000002;
constexpr std::uint32_t STATUS_PAPER_JAM = 0x00000008;
constexpr std::uint32_t STATUS_PAPER_OUT = 0x00000010;
constexpr std::uint32_t STATUS_PAPER_PROBLEM = 0x00000040;
constexpr std::uint32_t STATUS_OFFLINE = 0x00000080;
constexpr std::uint32_t STATUS_OUTPUT_BIN_FULL = 0x00000800;
constexpr std::uint32_t STATUS_NOT_AVAILABLE = 0x00001000;
constexpr std::uint32_t STATUS_NO_TONER = 0x00040000;
constexpr std::uint32_t STATUS_PAGE_PUNT = 0x00080000;
constexpr std::uint32_t STATUS_USER_INTERVENTION = 0x00100000;
constexpr std::uint32_t STATUS_OUT_OF_MEMORY = 0x00200000;
constexpr std::uint32_t STATUS_DOOR_OPEN = 0x00400000;
constexpr std::uint32_t STATUS_SERVER_UNKNOWN = 0x00800000;
constexpr std::uint32_t ATTRIBUTE_WORK_OFFLINE = 0x00000400;

// Bits that say the printer cannot go on without someone's help; the
// others (busy, printing, toner low, warming up, ...) do not stop a job.
constexpr std::uint32_t STATUS_OTHER_ERRORS =
    STATUS_ERROR | STATUS_PAPER_PROBLEM | STATUS_OUTPUT_BIN_FULL | STATUS_NO_TONER |
    STATUS_PAGE_PUNT | STATUS_USER_INTERVENTION | STATUS_OUT_OF_MEMORY | STATUS_SERVER_UNKNOWN;

constexpr int CUPS_PROCESSING = 4;
constexpr int CUPS_STOPPED = 5;

// The socket backend's words (CUPS 2.x, English) for a device that it
// cannot reach, and for one that it is still trying to.
constexpr std::string_view UNAVAILABLE_WORDS[] = {"may not exist or is unavailable",
                                                  "Unable to locate printer"};
constexpr std::string_view CONNECTING_WORDS = "Connecting to printer";
constexpr std::string_view CONNECTING_REASON = "connecting-to-device";

// CUPS's job-state values (RFC 8011, 5.3.7); 0 stands for a job not listed.
constexpr int JOB_NOT_LISTED = 0;
constexpr int JOB_STOPPED = 6;
constexpr int JOB_CANCELED = 7;
constexpr int JOB_ABORTED = 8;
constexpr int JOB_COMPLETED = 9;

// JOB_INFO_1 Status bits, as winspool.h defines them.
constexpr std::uint32_t JOB_STATUS_ERROR = 0x00000002;
constexpr std::uint32_t JOB_STATUS_DELETING = 0x00000004;
constexpr std::uint32_t JOB_STATUS_OFFLINE = 0x00000020;
constexpr std::uint32_t JOB_STATUS_PAPEROUT = 0x00000040;
constexpr std::uint32_t JOB_STATUS_PRINTED = 0x00000080;
constexpr std::uint32_t JOB_STATUS_DELETED = 0x00000100;
constexpr std::uint32_t JOB_STATUS_BLOCKED_DEVQ = 0x00000200;
constexpr std::uint32_t JOB_STATUS_USER_INTERVENTION = 0x00000400;
constexpr std::uint32_t JOB_STATUS_COMPLETE = 0x00001000;

// One printer-state-reasons keyword: its problem, or 0. A named problem
// counts whatever its severity suffix ("offline-report" is how CUPS says
// offline); any other keyword counts as an error only with error severity,
// which a keyword without a suffix has (RFC 8011, 5.4.12).
unsigned cups_reason(std::string_view reason) {
  std::string_view base = reason;
  bool error_severity = true;
  for (const std::string_view suffix : {"-error", "-warning", "-report"}) {
    if (base.ends_with(suffix)) {
      base.remove_suffix(suffix.size());
      error_severity = suffix == "-error";
      break;
    }
  }
  if (base.empty() || base == "none") return 0;
  if (base == "paused") return paused;
  if (base == "offline" || base == "shutdown") return offline;
  if (base == "media-empty" || base == "media-needed") return paper_out;
  if (base == "media-jam") return paper_jam;
  if (base == "door-open" || base == "cover-open" || base == "interlock-open") return door_open;
  // The daemon's own words while it connects or waits are no fault.
  if (base == "connecting-to-device" || base.starts_with("cups-")) return 0;
  return error_severity ? unsigned{error} : 0u;
}

bool has_reason(std::string_view reasons, std::string_view wanted) {
  while (!reasons.empty()) {
    const std::size_t comma = reasons.find(',');
    if (reasons.substr(0, comma) == wanted) return true;
    if (comma == std::string_view::npos) break;
    reasons.remove_prefix(comma + 1);
  }
  return false;
}

bool device_unreachable(const CupsQueue& queue) {
  if (queue.jobs_waiting == 0) return false;
  for (const std::string_view words : UNAVAILABLE_WORDS) {
    if (queue.message.find(words) != std::string_view::npos) return true;
  }
  // A printer that is there takes the connection within moments; only a
  // wait as long as the agent's own limit reads as a printer gone.
  const bool connecting =
      has_reason(queue.reasons, CONNECTING_REASON) || queue.message.starts_with(CONNECTING_WORDS);
  return connecting && queue.state == CUPS_PROCESSING &&
         queue.seconds_in_state >= CUPS_CONNECTING_OFFLINE_SECONDS;
}

}  // namespace

unsigned windows_problems(std::uint32_t status, std::uint32_t attributes) {
  unsigned problems = 0;
  if ((status & STATUS_PAUSED) != 0) problems |= paused;
  if ((status & (STATUS_OFFLINE | STATUS_NOT_AVAILABLE)) != 0 ||
      (attributes & ATTRIBUTE_WORK_OFFLINE) != 0) {
    problems |= offline;
  }
  if ((status & STATUS_PAPER_OUT) != 0) problems |= paper_out;
  if ((status & STATUS_PAPER_JAM) != 0) problems |= paper_jam;
  if ((status & STATUS_DOOR_OPEN) != 0) problems |= door_open;
  if ((status & STATUS_OTHER_ERRORS) != 0) problems |= error;
  return problems;
}

unsigned windows_queue_problems(std::uint32_t status, std::uint32_t attributes,
                                std::uint32_t first_job_status) {
  unsigned problems = windows_problems(status, attributes);
  if ((first_job_status & (JOB_STATUS_ERROR | JOB_STATUS_OFFLINE)) != 0) problems |= offline;
  return problems;
}

unsigned cups_problems(int state, std::string_view reasons) {
  unsigned problems = state == CUPS_STOPPED ? unsigned{paused} : 0u;
  while (!reasons.empty()) {
    const std::size_t comma = reasons.find(',');
    problems |= cups_reason(reasons.substr(0, comma));
    if (comma == std::string_view::npos) break;
    reasons.remove_prefix(comma + 1);
  }
  return problems;
}

unsigned cups_queue_problems(const CupsQueue& queue) {
  unsigned problems = cups_problems(queue.state, queue.reasons);
  if (device_unreachable(queue)) problems |= offline;
  return problems;
}

JobReading cups_job_reading(int state, std::string_view reasons, unsigned queue_problems) {
  using Kind = JobReading::Kind;
  switch (state) {
    case JOB_NOT_LISTED:
      return {Kind::delivered, 0};
    case JOB_COMPLETED:
      // The daemon's word for a job whose backend reported trouble.
      if (reasons.find("job-completed-with-errors") != std::string_view::npos) {
        return {Kind::failed, queue_problems | error};
      }
      return {Kind::delivered, 0};
    case JOB_STOPPED:
    case JOB_CANCELED:
    case JOB_ABORTED:
      return {Kind::failed, queue_problems | error};
    default:
      // Pending, held or processing: a queue in trouble keeps it there.
      if (queue_problems != 0) return {Kind::failed, queue_problems};
      return {Kind::waiting, 0};
  }
}

JobReading windows_job_reading(bool listed, std::uint32_t status, unsigned printer_problems) {
  using Kind = JobReading::Kind;
  if (!listed) return {Kind::delivered, 0};
  unsigned problems = printer_problems;
  if ((status & JOB_STATUS_OFFLINE) != 0) problems |= offline;
  if ((status & JOB_STATUS_PAPEROUT) != 0) problems |= paper_out;
  if ((status & (JOB_STATUS_ERROR | JOB_STATUS_BLOCKED_DEVQ | JOB_STATUS_USER_INTERVENTION)) != 0) {
    problems |= error;
  }
  const bool printed = (status & (JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE)) != 0;
  // Deleted before it was printed: someone cancelled it.
  if (!printed && (status & (JOB_STATUS_DELETING | JOB_STATUS_DELETED)) != 0) problems |= error;
  if (problems != 0) return {Kind::failed, problems};
  return {printed ? Kind::delivered : Kind::waiting, 0};
}

}  // namespace platform::spooler
