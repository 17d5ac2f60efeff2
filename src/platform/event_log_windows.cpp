// The service's events, written by a thread of their own: ReportEventW is a
// call to the Event Log service, which may be stopped, busy or full, and no
// request, nor the service's own start and stop, may wait on it longer than
// a flush allows.
#include <windows.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "common/product.h"
#include "common/text.h"
#include "platform/event_log.h"
#include "platform/event_messages.h"
#include "platform/service.h"
#include "platform/system.h"
#include "platform/wide_windows.h"

namespace platform {
namespace {

// Event Viewer's event ID is the message ID's low word: the header that
// windmc made from event_messages.mc must agree with event_log.h.
struct Message {
  Event event;
  DWORD id;
};
constexpr Message MESSAGES[] = {
    {Event::agent_started, MSG_AGENT_STARTED},
    {Event::agent_stopped, MSG_AGENT_STOPPED},
    {Event::listen_failed, MSG_LISTEN_FAILED},
    {Event::start_failed, MSG_START_FAILED},
    {Event::policy_unusable, MSG_POLICY_UNUSABLE},
    {Event::policy_usable, MSG_POLICY_USABLE},
    {Event::origin_refused, MSG_ORIGIN_REFUSED},
    {Event::printer_refused, MSG_PRINTER_REFUSED},
    {Event::host_refused, MSG_HOST_REFUSED},
    {Event::printer_unreached, MSG_PRINTER_UNREACHED},
    {Event::printer_not_queued, MSG_PRINTER_NOT_QUEUED},
    {Event::data_folder_made, MSG_DATA_FOLDER_MADE},
    {Event::defaults_passed_over, MSG_DEFAULTS_PASSED_OVER},
    {Event::connection_failed, MSG_CONNECTION_FAILED},
};
constexpr bool ids_agree() {
  for (const Message& message : MESSAGES) {
    if ((message.id & 0xFFFF) != static_cast<DWORD>(message.event)) return false;
  }
  return true;
}
static_assert(ids_agree(), "event_log.h and event_messages.mc give an event two numbers");

// The level is the message's severity, its two top bits (SeverityNames in
// event_messages.mc).
constexpr DWORD SEVERITY_ERROR_BITS = 3;
constexpr DWORD SEVERITY_WARNING_BITS = 2;
WORD level_of(DWORD id) {
  switch (id >> 30) {
    case SEVERITY_ERROR_BITS:
      return EVENTLOG_ERROR_TYPE;
    case SEVERITY_WARNING_BITS:
      return EVENTLOG_WARNING_TYPE;
    default:
      return EVENTLOG_INFORMATION_TYPE;
  }
}

struct Pending {
  DWORD id = 0;
  std::vector<std::wstring> inserts;
};

// The writer's small stack: it formats nothing and recurses nowhere.
constexpr std::size_t WRITER_STACK_BYTES = 64 * 1024;

std::mutex queue_mutex;
std::condition_variable queued;
std::condition_variable written;
std::deque<Pending>* queue = nullptr;  // made with the writer; never freed
bool writing = false;
bool writer_failed = false;

void write_one(HANDLE& source, const Pending& event) {
  // Registered at the first event and kept; a source that could not be
  // had (the Event Log service stopped) is asked for again next time.
  if (source == nullptr)
    source = ::RegisterEventSourceW(nullptr, wide::from_utf8(common::SERVICE_NAME).c_str());
  if (source == nullptr) return;
  std::vector<LPCWSTR> strings;
  for (const std::wstring& insert : event.inserts) strings.push_back(insert.c_str());
  ::ReportEventW(source, level_of(event.id), 0, event.id, nullptr,
                 static_cast<WORD>(strings.size()), 0, strings.data(), nullptr);
}

void writer() {
  HANDLE source = nullptr;
  for (;;) {
    Pending next;
    {
      std::unique_lock<std::mutex> lock(queue_mutex);
      queued.wait(lock, [] { return !queue->empty(); });
      next = std::move(queue->front());
      queue->pop_front();
      writing = true;
    }
    try {
      write_one(source, next);
    } catch (...) {
      // Out of memory for the source's name: this event is lost.
    }
    {
      const std::lock_guard<std::mutex> lock(queue_mutex);
      writing = false;
    }
    written.notify_all();
  }
}

DWORD message_id(Event event) {
  for (const Message& message : MESSAGES) {
    if (message.event == event) return message.id;
  }
  return 0;
}

}  // namespace

void report_event(Event event, std::initializer_list<std::string_view> inserts) noexcept {
  if (!service_mode()) return;
  try {
    Pending pending{message_id(event), {}};
    for (const std::string_view insert : inserts) {
      pending.inserts.push_back(wide::from_utf8(common::event_insert(insert)));
    }
    {
      const std::lock_guard<std::mutex> lock(queue_mutex);
      if (writer_failed) return;
      if (queue == nullptr) {
        queue = new std::deque<Pending>();
        if (!start_detached_thread(writer, WRITER_STACK_BYTES)) {
          writer_failed = true;
          return;
        }
      }
      if (queue->size() >= MAX_PENDING_EVENTS) return;
      queue->push_back(std::move(pending));
    }
    queued.notify_one();
  } catch (...) {
    // The event is a help; the agent goes on without it.
  }
}

void flush_events(std::chrono::milliseconds limit) noexcept {
  try {
    std::unique_lock<std::mutex> lock(queue_mutex);
    if (queue == nullptr) return;
    written.wait_for(lock, limit, [] { return queue->empty() && !writing; });
  } catch (...) {
  }
}

}  // namespace platform
