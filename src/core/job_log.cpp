#include "core/job_log.h"

#include "common/text.h"
#include "http/target.h"
#include "platform/service.h"

namespace core {
namespace {

std::string field(std::string_view value) {
  return common::log_escaped_cut(value, MAX_JOB_FIELD_BYTES);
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
  line += job.origin ? field(*job.origin) : "-";
  line += ' ';
  if (job.installed != nullptr) {
    line += field("printer:" + common::encode_utf8(*job.installed));
    line += ' ';
    line += field(job.reached);
  } else {
    line += field(http::printer_name(job.address, job.port));
    line += ' ';
    line += field(job.reached);
  }
  line += ' ';
  line += std::to_string(job_bytes(job.zpl));
  line += ' ';
  line += std::to_string(job.status);
  line += ' ';
  line += field(common::encode_utf8(job.text));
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
