#include "core/job_log.h"

#include "common/text.h"
#include "core/reports.h"
#include "http/target.h"
#include "platform/service.h"

namespace core {
namespace {

// At most MAX_JOB_FIELD_BYTES, cut where a character begins, as a report
// shows it; `blank_free` writes a space as \x20.
std::string field(std::string_view value, bool blank_free) {
  std::string_view kept = value;
  if (kept.size() > MAX_JOB_FIELD_BYTES) {
    std::size_t end = MAX_JOB_FIELD_BYTES;
    while (end > 0 && (static_cast<unsigned char>(kept[end]) & 0xC0) == 0x80) --end;
    kept = kept.substr(0, end);
  }
  std::string shown = printable(kept);
  if (blank_free) {
    for (std::size_t at = shown.find(' '); at != std::string::npos; at = shown.find(' ', at)) {
      shown.replace(at, 1, "\\x20");
    }
  }
  if (kept.size() < value.size()) shown += "...";
  return shown;
}

std::size_t job_bytes(const common::Text* zpl) {
  if (zpl == nullptr) return 0;
  // As the printer link sends it: a lone surrogate goes out as one '?'.
  return common::has_surrogate(*zpl) ? common::encode_utf8(*zpl).size() : zpl->size();
}

}  // namespace

std::string job_line(const http::Job& job) {
  std::string line = "Job: ";
  line += job.route;
  line += ' ';
  line += job.origin ? field(*job.origin, true) : "-";
  line += ' ';
  line += field(http::printer_name(job.address, job.port), true);
  line += ' ';
  line += std::to_string(job_bytes(job.zpl));
  line += ' ';
  line += std::to_string(job.status);
  line += ' ';
  line += field(common::encode_utf8(job.text), false);
  return line;
}

void note_job(const http::Job& job) noexcept {
  if (!platform::service_mode()) return;
  try {
    platform::log_line(job_line(job));
  } catch (...) {
    // The record is a help; the answer has its own road.
  }
}

}  // namespace core
