// The spooler on Windows: winspool. A job is one document of datatype RAW,
// which the spooler passes unchanged to the printer's port (USB, network or
// any other), whatever the driver.
#include <windows.h>
#include <winspool.h>

#include <algorithm>
#include <vector>

#include "common/policy.h"
#include "platform/error_text_windows.h"
#include "platform/spooler.h"
#include "platform/spooler_worker.h"
#include "platform/wide_windows.h"

namespace platform::spooler {
namespace {

// A job goes to the spooler in pieces this large, so that an abandoned job
// stops within one of them.
constexpr DWORD WRITE_PIECE_BYTES = 65536;
wchar_t RAW_DATATYPE[] = L"RAW";

std::string error_text(DWORD code) {
  const std::string text = system_text(code);
  return text.empty() ? "spooler error " + std::to_string(code) : text;
}

[[noreturn]] void fail(DWORD code) {
  const std::string said = error_text(code);
  // The spooler service is stopped (or not installed): nothing answers its
  // remote procedure calls.
  if (code == RPC_S_SERVER_UNAVAILABLE) throw NoSpooler(said);
  throw SpoolerError(said);
}

[[noreturn]] void fail_last() { fail(::GetLastError()); }

// WTF-8 to UTF-16 without loss: an unpaired surrogate stays one, so that a
// name reaches the system as the request spelt it. Bytes that are no WTF-8
// name no printer.
std::wstring exact_wide(std::string_view text) {
  std::wstring out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    const unsigned lead = byte(i);
    std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    if (lead >= 0x80 && (lead < 0xC2 || lead > 0xF4)) throw PrinterNotFound();
    if (i + length > text.size()) throw PrinterNotFound();
    char32_t c = length == 1 ? lead : lead & (0x7Fu >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) throw PrinterNotFound();
      c = (c << 6) | (byte(i + k) & 0x3Fu);
    }
    const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < smallest[length] || c > 0x10FFFF) throw PrinterNotFound();
    if (c >= 0x10000) {
      out.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(c));
    }
    i += length;
  }
  return out;
}

// The machine's printers and this account's connections, as level 4 gives
// them (names only: no driver is asked anything).
std::vector<std::wstring> enumerate() {
  constexpr DWORD FLAGS = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  DWORD needed = 0;
  DWORD returned = 0;
  std::vector<BYTE> buffer;
  for (;;) {
    if (::EnumPrintersW(FLAGS, nullptr, 4, buffer.empty() ? nullptr : buffer.data(),
                        static_cast<DWORD>(buffer.size()), &needed, &returned)) {
      break;
    }
    const DWORD code = ::GetLastError();
    if (code != ERROR_INSUFFICIENT_BUFFER) fail(code);
    buffer.resize(needed);
  }
  std::vector<std::wstring> names;
  const auto* info = reinterpret_cast<const PRINTER_INFO_4W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i) {
    if (info[i].pPrinterName != nullptr) names.emplace_back(info[i].pPrinterName);
  }
  return names;
}

std::wstring default_printer() {
  DWORD size = 0;
  ::GetDefaultPrinterW(nullptr, &size);
  if (size == 0) return {};  // none set (ERROR_FILE_NOT_FOUND)
  std::wstring name(size, L'\0');
  if (!::GetDefaultPrinterW(name.data(), &size)) return {};
  name.resize(std::wcslen(name.c_str()));
  return name;
}

// The policy's rule (common/policy.h), on the names' UTF-8 forms.
bool same_name(const std::wstring& a, const std::wstring& b) {
  return common::same_printer_name(wide::to_utf8(a), wide::to_utf8(b));
}

// The listed name that `name` stands for, compared as the policy compares
// names; a name the spooler does not list is never opened.
std::wstring listed(std::string_view name) {
  const std::wstring wanted = exact_wide(name);
  for (std::wstring& printer : enumerate()) {
    if (same_name(printer, wanted)) return std::move(printer);
  }
  throw PrinterNotFound();
}

class PrinterHandle {
 public:
  explicit PrinterHandle(std::wstring& name) {
    if (!::OpenPrinterW(name.data(), &handle_, nullptr)) {
      const DWORD code = ::GetLastError();
      if (code == ERROR_INVALID_PRINTER_NAME) throw PrinterNotFound();
      fail(code);
    }
  }
  ~PrinterHandle() { ::ClosePrinter(handle_); }
  PrinterHandle(const PrinterHandle&) = delete;
  PrinterHandle& operator=(const PrinterHandle&) = delete;
  [[nodiscard]] HANDLE get() const { return handle_; }

 private:
  HANDLE handle_ = nullptr;
};

// The Status of the job at the head of the queue, where the port monitor
// says that it cannot reach the printer; 0 for an empty queue or when the
// spooler does not say.
std::uint32_t first_job_status(HANDLE printer) {
  DWORD needed = 0;
  DWORD returned = 0;
  ::EnumJobsW(printer, 0, 1, 1, nullptr, 0, &needed, &returned);
  if (needed == 0) return 0;
  std::vector<BYTE> buffer(needed);
  if (!::EnumJobsW(printer, 0, 1, 1, buffer.data(), needed, &needed, &returned) || returned == 0) {
    return 0;
  }
  return reinterpret_cast<const JOB_INFO_1W*>(buffer.data())->Status;
}

// The jobs of this title in the queue that have not ended, as the spooler
// lists them.
std::uint64_t agent_jobs(HANDLE printer, const std::wstring& title) {
  constexpr DWORD ALL = 0xFFFFFFFF;
  constexpr DWORD ENDED =
      JOB_STATUS_PRINTED | JOB_STATUS_COMPLETE | JOB_STATUS_DELETED | JOB_STATUS_DELETING;
  DWORD needed = 0;
  DWORD returned = 0;
  std::vector<BYTE> buffer;
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    if (::EnumJobsW(printer, 0, ALL, 1, buffer.empty() ? nullptr : buffer.data(),
                    static_cast<DWORD>(buffer.size()), &needed, &returned)) {
      break;
    }
    const DWORD code = ::GetLastError();
    // A spooler that keeps no list of jobs fails without a reason and
    // without a size (Wine's, which hands each job on at EndDocPrinter):
    // nothing waits in it.
    if (code == ERROR_SUCCESS && needed == 0) return 0;
    if (code != ERROR_INSUFFICIENT_BUFFER) fail(code);
    buffer.resize(needed);
  }
  std::uint64_t ours = 0;
  const auto* info = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i) {
    if (info[i].pDocument != nullptr && title == info[i].pDocument &&
        (info[i].Status & ENDED) == 0) {
      ++ours;
    }
  }
  return ours;
}

// True only when the spooler confirms that it deleted the job.
bool delete_job(std::wstring printer, DWORD job) {
  HANDLE handle = nullptr;
  if (!::OpenPrinterW(printer.data(), &handle, nullptr)) return false;
  const bool deleted = ::SetJobW(handle, job, 0, nullptr, JOB_CONTROL_DELETE) != 0;
  ::ClosePrinter(handle);
  return deleted;
}

}  // namespace

std::vector<Printer> list_printers(std::chrono::milliseconds limit) {
  return detail::on_worker<std::vector<Printer>>(limit, [](const detail::Abandoned&) {
    const std::vector<std::wstring> names = enumerate();
    const std::wstring chosen = default_printer();
    std::vector<Printer> printers;
    for (const std::wstring& name : names) {
      printers.push_back({wide::to_utf8(name), !chosen.empty() && same_name(name, chosen)});
    }
    return printers;
  });
}

QueueState queue_state(std::string_view name, std::chrono::milliseconds limit) {
  return detail::on_worker<QueueState>(
      limit, [wanted = std::string(name)](const detail::Abandoned&) {
        std::wstring printer = listed(wanted);
        const PrinterHandle handle(printer);
        DWORD needed = 0;
        ::GetPrinterW(handle.get(), 2, nullptr, 0, &needed);
        if (needed == 0) fail_last();
        std::vector<BYTE> buffer(needed);
        if (!::GetPrinterW(handle.get(), 2, buffer.data(), needed, &needed)) fail_last();
        const auto* info = reinterpret_cast<const PRINTER_INFO_2W*>(buffer.data());
        return QueueState{
            windows_queue_problems(info->Status, info->Attributes, first_job_status(handle.get())),
            info->cJobs};
      });
}

std::uint64_t print_raw(std::string_view name, std::shared_ptr<const std::string> bytes,
                        std::string_view title, std::uint64_t max_waiting,
                        std::chrono::milliseconds limit) {
  return detail::print_on_worker(
      limit, [wanted = std::string(name), bytes = std::move(bytes), title = wide::from_utf8(title),
              max_waiting, limit](detail::JobProgress& progress, const detail::Abandoned& gone) {
        std::wstring printer = listed(wanted);
        const PrinterHandle handle(printer);
        std::wstring doc_name = title;
        DOC_INFO_1W doc{doc_name.data(), nullptr, RAW_DATATYPE};
        DWORD job = 0;
        {
          const detail::Admission admitted(limit);
          if (agent_jobs(handle.get(), title) >= max_waiting) throw QueueFull();
          if (gone) throw SpoolerError("abandoned");
          job = ::StartDocPrinterW(handle.get(), 1, reinterpret_cast<BYTE*>(&doc));
        }
        if (job == 0) fail_last();
        progress.made(job, [printer, job](std::chrono::milliseconds, const detail::Abandoned&) {
          return delete_job(printer, job);
        });
        const auto give_up = [&](DWORD code) {
          // Given up by the caller after the first byte, the job is the
          // caller's to cancel (detail::print_on_worker); before it,
          // AbortPrinter drops it here.
          if (!gone) ::AbortPrinter(handle.get());
          detail::settle(progress, error_text(code), gone);
        };
        if (!progress.hand_over()) give_up(ERROR_TIMEOUT);
        for (std::size_t at = 0; at < bytes->size();) {
          if (gone) give_up(ERROR_TIMEOUT);
          const DWORD piece =
              static_cast<DWORD>(std::min<std::size_t>(WRITE_PIECE_BYTES, bytes->size() - at));
          DWORD written = 0;
          if (!::WritePrinter(handle.get(), const_cast<char*>(bytes->data() + at), piece,
                              &written)) {
            give_up(::GetLastError());
          }
          if (written == 0) give_up(ERROR_WRITE_FAULT);
          at += written;
        }
        // The caller has stopped waiting: the document is not completed
        // now, and the caller cancels the job.
        if (gone) give_up(ERROR_TIMEOUT);
        if (!::EndDocPrinter(handle.get())) give_up(::GetLastError());
        return static_cast<std::uint64_t>(job);
      });
}

JobReading job_state(std::string_view name, std::uint64_t job, std::chrono::milliseconds limit) {
  return detail::on_worker<JobReading>(
      limit, [wanted = std::string(name), job](const detail::Abandoned&) {
        std::wstring printer = listed(wanted);
        const PrinterHandle handle(printer);
        unsigned printer_problems = 0;
        DWORD needed = 0;
        ::GetPrinterW(handle.get(), 2, nullptr, 0, &needed);
        if (needed != 0) {
          std::vector<BYTE> info(needed);
          if (::GetPrinterW(handle.get(), 2, info.data(), needed, &needed)) {
            const auto* p = reinterpret_cast<const PRINTER_INFO_2W*>(info.data());
            printer_problems = windows_problems(p->Status, p->Attributes);
          }
        }
        // A job the spooler no longer holds (printed and deleted, or gone)
        // is an invalid parameter to Windows; Wine's spooler, which hands
        // each job on at EndDocPrinter and keeps none, fails without a
        // reason and without a size, as for EnumJobsW.
        const auto gone = [] {
          const DWORD code = ::GetLastError();
          return code == ERROR_INVALID_PARAMETER || code == ERROR_SUCCESS;
        };
        needed = 0;
        ::SetLastError(ERROR_SUCCESS);
        ::GetJobW(handle.get(), static_cast<DWORD>(job), 1, nullptr, 0, &needed);
        if (needed == 0) {
          if (gone()) return windows_job_reading(false, 0, printer_problems);
          fail_last();
        }
        std::vector<BYTE> buffer(needed);
        ::SetLastError(ERROR_SUCCESS);
        if (!::GetJobW(handle.get(), static_cast<DWORD>(job), 1, buffer.data(), needed, &needed)) {
          if (gone()) return windows_job_reading(false, 0, printer_problems);
          fail_last();
        }
        const auto* info = reinterpret_cast<const JOB_INFO_1W*>(buffer.data());
        return windows_job_reading(true, info->Status, printer_problems);
      });
}

}  // namespace platform::spooler
