// The spooler on Linux: CUPS, through libcups loaded at run time. Loading
// it with dlopen rather than linking it keeps one binary for every machine
// and the build free of CUPS's development files; a machine without the
// library answers "no spooler", as one whose daemon is not running does.
// The few functions used are declared here with the types of the CUPS 2
// interface, which is stable across its versions.
#include <dlfcn.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <span>

#include "common/policy.h"
#include "platform/spooler.h"
#include "platform/spooler_worker.h"

namespace platform::spooler {
namespace {

// The soname that loaded() opens. Any failure to open it, taken from dlerror, is kept and later
// thrown as NoSpooler by every entry point.
constexpr const char* LIBRARY = "libcups.so.2";
// The document format given to cupsStartDocument, so the daemon passes the bytes on without
// filtering them.
constexpr const char* RAW_FORMAT = "application/vnd.cups-raw";
// The HTTP status that cupsStartDocument and cupsWriteRequestData return while the daemon still
// takes data. In print_raw, any other value fails the job.
constexpr int HTTP_STATUS_CONTINUE = 100;
// The code treats an IPP status at or below this as success (cancel_job, cupsFinishDocument) and
// one above it as an error (Dests).
constexpr int IPP_STATUS_LAST_SUCCESS = 0x00FF;
constexpr int IPP_STATUS_ERROR_NOT_FOUND = 0x0406;
// These are the last two arguments of cupsGetJobs2. queue_state passes 0 instead of MY_JOBS, so it
// counts every user's active jobs, while agent_jobs counts only this user's.
constexpr int WHICH_JOBS_ACTIVE = 0;
constexpr int MY_JOBS = 1;
constexpr int HTTP_ENCRYPTION_IF_REQUESTED = 0;
constexpr int IPP_OP_GET_PRINTER_ATTRIBUTES = 0x000B;
// The IPP words of a Get-Job-Attributes request (ipp.h).
constexpr int IPP_OP_GET_JOB_ATTRIBUTES = 0x0009;
constexpr int IPP_TAG_OPERATION = 0x01;
constexpr int IPP_TAG_ENUM = 0x23;
constexpr int IPP_TAG_URI = 0x45;
constexpr int IPP_TAG_NAME = 0x42;
// Given to ippFindAttribute, it matches the attribute whatever its value tag.
constexpr int IPP_TAG_ZERO = 0x00;
constexpr int IPP_TAG_KEYWORD = 0x44;
// How often a blocked call asks whether its caller has given up.
constexpr double WAIT_CHECK_SECONDS = 0.25;
// A job goes to the daemon in pieces this large, so that an abandoned job
// stops within one of them.
constexpr std::size_t WRITE_PIECE_BYTES = 65536;

// The library fills arrays of this record and of those below, so field order and types must match
// its own structures exactly.
struct CupsOption {
  char* name;
  char* value;
};
struct CupsDest {
  char* name;
  char* instance;
  int is_default;
  int num_options;
  CupsOption* options;
};
// cups_job_t of the CUPS 2 interface.
struct CupsJob {
  int id;
  char* dest;
  char* title;
  char* user;
  char* format;
  int state;
  int size;
  int priority;
  std::time_t completed_time;
  std::time_t creation_time;
  std::time_t processing_time;
};
using Http = void;
using Ipp = void;
using IppAttribute = void;
using TimeoutCallback = int (*)(Http*, void*);

// Pointers filled by loaded(). Calls go through them unchecked, so each type must agree with the
// library's signature.
struct Cups {
  Http* (*httpConnect2)(const char*, int, void*, int, int, int, int, int*);
  void (*httpClose)(Http*);
  void (*httpSetTimeout)(Http*, double, TimeoutCallback, void*);
  const char* (*cupsServer)();
  int (*ippPort)();
  int (*cupsGetDests2)(Http*, CupsDest**);
  void (*cupsFreeDests)(int, CupsDest*);
  const char* (*cupsGetOption)(const char*, int, CupsOption*);
  int (*cupsGetJobs2)(Http*, CupsJob**, const char*, int, int);
  void (*cupsFreeJobs)(int, CupsJob*);
  int (*cupsCreateJob)(Http*, const char*, const char*, int, CupsOption*);
  int (*cupsStartDocument)(Http*, const char*, int, const char*, const char*, int);
  int (*cupsWriteRequestData)(Http*, const char*, std::size_t);
  int (*cupsFinishDocument)(Http*, const char*);
  int (*cupsCancelJob2)(Http*, const char*, int, int);
  int (*cupsLastError)();
  const char* (*cupsLastErrorString)();
  void* (*ippNewRequest)(int);
  void* (*ippAddString)(void*, int, int, const char*, const char*, const char*);
  void* (*cupsDoRequest)(Http*, void*, const char*);
  void* (*ippFindAttribute)(void*, const char*, int);
  int (*ippGetInteger)(void*, int);
  const char* (*ippGetString)(void*, int, const char**);
  int (*ippGetCount)(void*);
  void (*ippDelete)(void*);
  const char* (*cupsUser)();
};

// Looks name up in the open library and stores it cast to the pointer's type. It returns false
// when the symbol is absent, so loaded() can chain the lookups with && and stop at the first
// missing one.
template <typename Function>
bool bind(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(library, name));
  return function != nullptr;
}

// Loaded once; the reason when it cannot be.
struct Loaded {
  Cups cups{};
  std::string failure;
};

// The function-local static is built once, even with concurrent first callers. Every later call
// returns the same result, a stored failure included, so a missing library is not retried during
// the process.
const Loaded& loaded() {
  static const Loaded once = [] {
    Loaded result;
    // RTLD_NOW resolves the library's own dependencies here rather than at a later call. The
    // handle is never closed, so the bound pointers stay valid for the process's life.
    void* library = ::dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      const char* why = ::dlerror();
      // Keeps dlerror's reason when there is one, otherwise a fixed one. Either way failure is
      // non-empty, which is what cups() tests.
      result.failure = why != nullptr ? why : "cannot load " + std::string(LIBRARY);
      return result;
    }
    Cups& c = result.cups;
    const bool all =
        bind(library, "httpConnect2", c.httpConnect2) && bind(library, "httpClose", c.httpClose) &&
        bind(library, "httpSetTimeout", c.httpSetTimeout) &&
        bind(library, "cupsServer", c.cupsServer) && bind(library, "ippPort", c.ippPort) &&
        bind(library, "cupsGetDests2", c.cupsGetDests2) &&
        bind(library, "cupsFreeDests", c.cupsFreeDests) &&
        bind(library, "cupsGetOption", c.cupsGetOption) &&
        bind(library, "cupsGetJobs2", c.cupsGetJobs2) &&
        bind(library, "cupsFreeJobs", c.cupsFreeJobs) &&
        bind(library, "cupsCreateJob", c.cupsCreateJob) &&
        bind(library, "cupsStartDocument", c.cupsStartDocument) &&
        bind(library, "cupsWriteRequestData", c.cupsWriteRequestData) &&
        bind(library, "cupsFinishDocument", c.cupsFinishDocument) &&
        bind(library, "cupsCancelJob2", c.cupsCancelJob2) &&
        bind(library, "cupsLastError", c.cupsLastError) &&
        bind(library, "cupsLastErrorString", c.cupsLastErrorString) &&
        bind(library, "ippNewRequest", c.ippNewRequest) &&
        bind(library, "ippAddString", c.ippAddString) &&
        bind(library, "cupsDoRequest", c.cupsDoRequest) &&
        bind(library, "ippFindAttribute", c.ippFindAttribute) &&
        bind(library, "ippGetInteger", c.ippGetInteger) &&
        bind(library, "ippGetString", c.ippGetString) &&
        bind(library, "ippGetCount", c.ippGetCount) && bind(library, "ippDelete", c.ippDelete) &&
        bind(library, "cupsUser", c.cupsUser);
    // The pointers bound before the missing one stay set, but the non-empty failure makes cups()
    // refuse all of them.
    if (!all) result.failure = std::string(LIBRARY) + " lacks a function the agent needs";
    return result;
  }();
  return once;
}

// Every public entry point starts here, so a machine without a usable library gets NoSpooler, the
// same answer as an unreachable daemon.
const Cups& cups() {
  const Loaded& library = loaded();
  if (!library.failure.empty()) throw NoSpooler(library.failure);
  return library.cups;
}

std::string last_error(const Cups& c) {
  const char* text = c.cupsLastErrorString();
  // A null or empty text becomes a fixed message, so each thrown error carries some reason.
  return text != nullptr && *text != '\0' ? text : "unknown CUPS error";
}

// Gives up a blocked wait once the caller has stopped waiting.
int keep_waiting(Http*, void* abandoned) {
  // httpSetTimeout calls this after each WAIT_CHECK_SECONDS of a blocked wait. Returning 0 ends
  // the wait; returning 1 keeps waiting.
  return static_cast<const detail::Abandoned*>(abandoned)->load() ? 0 : 1;
}

// One connection to the daemon that CUPS_SERVER (or client.conf) names.
class Connection {
 public:
  // limit bounds only the connect, given in milliseconds and narrowed to int. After that, a wait
  // ends only when abandoned is set, through keep_waiting.
  Connection(const Cups& c, std::chrono::milliseconds limit, const detail::Abandoned& abandoned)
      : c_(c) {
    const char* server = c.cupsServer();
    // The 1 asks for a blocking connection. cupsServer names the daemon, and ippPort gives the
    // port used when that name is a host.
    http_ = c.httpConnect2(server, c.ippPort(), nullptr, AF_UNSPEC, HTTP_ENCRYPTION_IF_REQUESTED, 1,
                           static_cast<int>(limit.count()), nullptr);
    // The library keeps no reason of its own for a failed connection.
    if (http_ == nullptr) {
      throw NoSpooler("cannot connect to CUPS at " +
                      std::string(server != nullptr ? server : "its default place"));
    }
    // The library keeps this pointer for the connection's life, so the flag must outlive the
    // Connection. Here each caller passes the flag it received from the worker.
    c.httpSetTimeout(http_, WAIT_CHECK_SECONDS, keep_waiting,
                     const_cast<detail::Abandoned*>(&abandoned));
  }
  // Runs even when a later step threw, since each user holds the connection as a local.
  ~Connection() { c_.httpClose(http_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  [[nodiscard]] Http* get() const { return http_; }

 private:
  const Cups& c_;
  Http* http_ = nullptr;
};

// The daemon's destinations, freed with the owner.
class Dests {
 public:
  // cupsGetDests2 returns the count and fills dests_. A count of 0 or less is an error only when
  // the last status is above success and is not "not found".
  Dests(const Cups& c, Http* http) : c_(c) {
    count_ = c.cupsGetDests2(http, &dests_);
    // No queue at all reads as "not found" to the daemon.
    if (count_ <= 0 && c.cupsLastError() > IPP_STATUS_LAST_SUCCESS &&
        c.cupsLastError() != IPP_STATUS_ERROR_NOT_FOUND) {
      throw SpoolerError(last_error(c));
    }
    // A negative count is clamped, so neither all() nor cupsFreeDests ever sees it.
    if (count_ < 0) count_ = 0;
  }
  ~Dests() { c_.cupsFreeDests(count_, dests_); }
  Dests(const Dests&) = delete;
  Dests& operator=(const Dests&) = delete;

  // Includes lpoptions instances, whose instance is non-null. list_printers and find skip them.
  [[nodiscard]] std::span<const CupsDest> all() const {
    return {dests_, static_cast<std::size_t>(count_)};
  }
  // The queue itself (an lpoptions instance is no printer of its own),
  // matched as the daemon matches names: ignoring ASCII case.
  [[nodiscard]] const CupsDest& find(std::string_view name) const {
    for (const CupsDest& dest : all()) {
      // The reference points into dests_ and is valid only while this Dests lives. print_raw
      // therefore copies the name before its Dests goes out of scope.
      if (dest.instance == nullptr && common::same_printer_name(dest.name, name)) return dest;
    }
    throw PrinterNotFound();
  }

 private:
  const Cups& c_;
  CupsDest* dests_ = nullptr;
  int count_ = 0;
};

// The queue's printer-state-message, which the destinations' options leave
// out; "" when the daemon does not give it.
std::string state_message(const Cups& c, Http* http, const CupsDest& dest) {
  // The request is addressed to the queue's own URI from its options. Without that URI no request
  // is made, and the message reads as empty.
  const char* uri = c.cupsGetOption("printer-uri-supported", dest.num_options, dest.options);
  if (uri == nullptr) return {};
  Ipp* request = c.ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
  c.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  c.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
                 "printer-state-message");
  // The request is freed by the call.
  Ipp* response = c.cupsDoRequest(http, request, "/");
  if (response == nullptr) return {};
  std::string message;
  if (IppAttribute* found = c.ippFindAttribute(response, "printer-state-message", IPP_TAG_ZERO)) {
    const char* text = c.ippGetString(found, 0, nullptr);
    // Only the first value of the attribute is read.
    if (text != nullptr) message = text;
  }
  c.ippDelete(response);
  return message;
}

// Seconds from a decimal epoch-seconds text to now. For example, "1000" with the clock at 1060
// gives 60; a null text gives 0.
std::int64_t seconds_since(const char* epoch_seconds) {
  if (epoch_seconds == nullptr) return 0;
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return now.count() - std::atoll(epoch_seconds);
}

// True only when the daemon confirms the cancellation.
bool cancel_job(const Cups& c, const std::string& queue, int job, std::chrono::milliseconds limit,
                const detail::Abandoned& abandoned) {
  try {
    // Opens a connection of its own rather than using the job's, so it still works after
    // print_raw's Connection is gone. Any exception, a failed connect included, reads as not
    // cancelled.
    const Connection again(c, limit, abandoned);
    // The last argument, 0, cancels the job without purging its record. Only a status within the
    // success range counts as confirmed.
    return c.cupsCancelJob2(again.get(), queue.c_str(), job, 0) <= IPP_STATUS_LAST_SUCCESS;
  } catch (...) {
    return false;
  }
}

// The active jobs of this title that this user has in the queue, as the
// daemon lists them.
std::uint64_t agent_jobs(const Cups& c, Http* http, const std::string& queue,
                         const std::string& title) {
  CupsJob* jobs = nullptr;
  // Lists only the current user's active jobs. The title match below narrows them to this agent's
  // jobs.
  const int count = c.cupsGetJobs2(http, &jobs, queue.c_str(), MY_JOBS, WHICH_JOBS_ACTIVE);
  if (count < 0) throw SpoolerError(last_error(c));
  std::uint64_t ours = 0;
  for (int i = 0; i < count; ++i) {
    // The title comparison is exact and case-sensitive, and a job without a title is never
    // counted.
    if (jobs[i].title != nullptr && title == jobs[i].title) ++ours;
  }
  c.cupsFreeJobs(count, jobs);
  return ours;
}

// The problems that a queue's printer-state and printer-state-reasons say.
unsigned dest_problems(const Cups& c, const CupsDest& dest) {
  // Both values come from the destination's options, so no request is sent. A missing state reads
  // as 0, and missing reasons as "".
  const char* state = c.cupsGetOption("printer-state", dest.num_options, dest.options);
  const char* reasons = c.cupsGetOption("printer-state-reasons", dest.num_options, dest.options);
  return cups_problems(state != nullptr ? std::atoi(state) : 0, reasons != nullptr ? reasons : "");
}

}  // namespace

// The limit bounds both the worker and the connect. Only queues are listed, each with the daemon's
// default flag.
std::vector<Printer> list_printers(std::chrono::milliseconds limit) {
  return detail::on_worker<std::vector<Printer>>(limit, [limit](const detail::Abandoned& gone) {
    const Cups& c = cups();
    const Connection connection(c, limit, gone);
    const Dests dests(c, connection.get());
    std::vector<Printer> printers;
    for (const CupsDest& dest : dests.all()) {
      if (dest.instance == nullptr) printers.push_back({dest.name, dest.is_default != 0});
    }
    return printers;
  });
}

QueueState queue_state(std::string_view name, std::chrono::milliseconds limit) {
  return detail::on_worker<QueueState>(
      limit, [wanted = std::string(name), limit](const detail::Abandoned& gone) {
        const Cups& c = cups();
        const Connection connection(c, limit, gone);
        const Dests dests(c, connection.get());
        // Throws PrinterNotFound when no queue matches, before any job query is made.
        const CupsDest& dest = dests.find(wanted);
        const auto option = [&dest, &c](const char* attribute) {
          return c.cupsGetOption(attribute, dest.num_options, dest.options);
        };
        const char* state = option("printer-state");
        const char* reasons = option("printer-state-reasons");
        CupsJob* jobs = nullptr;
        // Passes 0 for the user filter, so every user's active jobs count. Only the count is kept,
        // and the list is freed at once.
        const int count = c.cupsGetJobs2(connection.get(), &jobs, dest.name, 0, WHICH_JOBS_ACTIVE);
        if (count < 0) throw SpoolerError(last_error(c));
        c.cupsFreeJobs(count, jobs);
        QueueState queue;
        queue.jobs_waiting = static_cast<std::uint64_t>(count);
        // Only a queue with work waiting can read as a printer gone.
        const std::string message = count > 0 ? state_message(c, connection.get(), dest) : "";
        queue.problems = cups_queue_problems(
            {.state = state != nullptr ? std::atoi(state) : 0,
             .reasons = reasons != nullptr ? reasons : "",
             .message = message,
             .jobs_waiting = queue.jobs_waiting,
             .seconds_in_state = seconds_since(option("printer-state-change-time"))});
        return queue;
      });
}

// The steps run in order. First the caller's name is resolved to the daemon's queue. Then, under
// one Admission, the job count for this title is checked and the job is created. Next a cancel
// callback is registered with progress, and the document is handed over and sent in pieces. The
// job id is returned after the daemon accepts the finished document.
std::uint64_t print_raw(std::string_view name, std::shared_ptr<const std::string> bytes,
                        std::string_view title, std::uint64_t max_waiting,
                        std::chrono::milliseconds limit) {
  return detail::print_on_worker(
      limit, [wanted = std::string(name), bytes = std::move(bytes), title = std::string(title),
              max_waiting, limit](detail::JobProgress& progress, const detail::Abandoned& gone) {
        const Cups& c = cups();
        const Connection connection(c, limit, gone);
        std::string queue;
        {
          const Dests dests(c, connection.get());
          // Copying the daemon's spelling of the name keeps it valid after the Dests is freed at
          // the block's end.
          queue = dests.find(wanted).name;
        }
        Http* http = connection.get();
        int job = 0;
        {
          // The count check and the job's creation share the scope of one Admission, which ends at
          // this block's close.
          const detail::Admission admitted(limit);
          // With max_waiting 2 and two active jobs of this title, the job is refused with
          // QueueFull. With max_waiting 0, every job is refused.
          if (agent_jobs(c, http, queue, title) >= max_waiting) throw QueueFull();
          // This is checked just before creation, so an abandonment during the count leaves no job
          // on the daemon.
          if (gone) throw SpoolerError("abandoned");
          job = c.cupsCreateJob(http, queue.c_str(), title.c_str(), 0, nullptr);
        }
        // cupsCreateJob gives 0 when it fails, and a job id otherwise.
        if (job == 0) throw SpoolerError(last_error(c));
        // The callback copies queue, job and limit. It uses c by reference, which refers into the
        // process-wide loaded() static. It caps the cancel wait at the smaller of the print limit
        // and the cancel limit.
        progress.made(static_cast<std::uint64_t>(job),
                      [&c, queue, job, limit](std::chrono::milliseconds cancel_limit,
                                              const detail::Abandoned& abandoned) {
                        return cancel_job(c, queue, job, std::min(limit, cancel_limit), abandoned);
                      });
        // Once the job exists, every failure goes through detail::settle with its reason and the
        // abandoned flag.
        const auto fail = [&](const std::string& why) { detail::settle(progress, why, gone); };
        if (!progress.hand_over()) fail("abandoned");
        // The final 1 marks this as the job's last document.
        if (c.cupsStartDocument(http, queue.c_str(), job, title.c_str(), RAW_FORMAT, 1) !=
            HTTP_STATUS_CONTINUE) {
          fail(last_error(c));
        }
        // A 150000-byte job goes as pieces of 65536, 65536 and 18928 bytes, with an abandonment
        // check before each piece.
        for (std::size_t at = 0; at < bytes->size(); at += WRITE_PIECE_BYTES) {
          if (gone) fail("abandoned");
          const std::size_t piece = std::min(WRITE_PIECE_BYTES, bytes->size() - at);
          if (c.cupsWriteRequestData(http, bytes->data() + at, piece) != HTTP_STATUS_CONTINUE) {
            fail(last_error(c));
          }
        }
        // The caller has stopped waiting: the document is not completed now,
        // and the caller cancels the job.
        if (gone) fail("abandoned");
        // Returns an IPP status, and any status above the success range fails the job.
        if (c.cupsFinishDocument(http, queue.c_str()) > IPP_STATUS_LAST_SUCCESS) {
          fail(last_error(c));
        }
        return static_cast<std::uint64_t>(job);
      });
}

// Reads the queue's problems from its options, then the job's state and reasons with one request
// over the same connection.
JobReading job_state(std::string_view name, std::uint64_t job, std::chrono::milliseconds limit) {
  return detail::on_worker<JobReading>(
      limit, [wanted = std::string(name), job, limit](const detail::Abandoned& gone) {
        const Cups& c = cups();
        const Connection connection(c, limit, gone);
        const Dests dests(c, connection.get());
        const CupsDest& dest = dests.find(wanted);
        const unsigned queue_problems = dest_problems(c, dest);
        // The job's own state-reasons come with an IPP Get-Job-Attributes.
        void* request = c.ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        const std::string uri = "ipp://localhost/jobs/" + std::to_string(job);
        c.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "job-uri", nullptr, uri.c_str());
        c.ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                       c.cupsUser());
        void* response = c.cupsDoRequest(connection.get(), request, "/");
        if (response == nullptr) {
          // A job the daemon no longer keeps reads as state 0 with no reasons, still carrying the
          // queue's problems, rather than as an error.
          if (c.cupsLastError() == IPP_STATUS_ERROR_NOT_FOUND) {
            return cups_job_reading(0, "", queue_problems);  // no longer kept
          }
          throw SpoolerError(last_error(c));
        }
        int job_state = 0;
        std::string job_reasons;
        // A missing job-state leaves 0.
        if (void* attribute = c.ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) {
          job_state = c.ippGetInteger(attribute, 0);
        }
        if (void* attribute = c.ippFindAttribute(response, "job-state-reasons", IPP_TAG_KEYWORD)) {
          // Reasons are joined with commas in the daemon's order. For example, "job-incoming" then
          // "job-printing" gives "job-incoming,job-printing". Null values are skipped without
          // leaving an extra comma.
          for (int i = 0; i < c.ippGetCount(attribute); ++i) {
            if (const char* word = c.ippGetString(attribute, i, nullptr)) {
              if (!job_reasons.empty()) job_reasons += ',';
              job_reasons += word;
            }
          }
        }
        // The response is freed before the result is built, since cups_job_reading receives only
        // copied values.
        c.ippDelete(response);
        return cups_job_reading(job_state, job_reasons, queue_problems);
      });
}

}  // namespace platform::spooler
