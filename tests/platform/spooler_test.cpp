// The spoolers' words for a queue's state, read as the routes tell them.
// The Windows table runs here on Linux: Wine leaves every Status bit 0, so
// this is where the mapping is tested.
#include "platform/spooler.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <latch>
#include <memory>
#include <string>
#include <thread>

#include "platform/spooler_worker.h"

namespace platform::spooler {
namespace {

constexpr unsigned ALL = paused | offline | paper_out | paper_jam | door_open | error;

TEST(SpoolerWindowsFlags, StatusBitsAndTheWorkOfflineAttribute) {
  struct Case {
    std::uint32_t status;
    std::uint32_t attributes;
    unsigned problems;
  };
  const Case cases[] = {
      {0, 0, 0},
      {0x00000001, 0, paused},                           // PAUSED
      {0x00000002, 0, error},                            // ERROR
      {0x00000004, 0, 0},                                // PENDING_DELETION
      {0x00000008, 0, paper_jam},                        // PAPER_JAM
      {0x00000010, 0, paper_out},                        // PAPER_OUT
      {0x00000020, 0, 0},                                // MANUAL_FEED
      {0x00000040, 0, error},                            // PAPER_PROBLEM
      {0x00000080, 0, offline},                          // OFFLINE
      {0x00000100, 0, 0},                                // IO_ACTIVE
      {0x00000200, 0, 0},                                // BUSY
      {0x00000400, 0, 0},                                // PRINTING
      {0x00000800, 0, error},                            // OUTPUT_BIN_FULL
      {0x00001000, 0, offline},                          // NOT_AVAILABLE
      {0x00002000, 0, 0},                                // WAITING
      {0x00004000, 0, 0},                                // PROCESSING
      {0x00008000, 0, 0},                                // INITIALIZING
      {0x00010000, 0, 0},                                // WARMING_UP
      {0x00020000, 0, 0},                                // TONER_LOW
      {0x00040000, 0, error},                            // NO_TONER
      {0x00080000, 0, error},                            // PAGE_PUNT
      {0x00100000, 0, error},                            // USER_INTERVENTION
      {0x00200000, 0, error},                            // OUT_OF_MEMORY
      {0x00400000, 0, door_open},                        // DOOR_OPEN
      {0x00800000, 0, error},                            // SERVER_UNKNOWN
      {0x01000000, 0, 0},                                // POWER_SAVE
      {0, 0x00000400, offline},                          // ATTRIBUTE_WORK_OFFLINE
      {0x00000080, 0x00000400, offline},                 // offline once, however said
      {0, 0xFFFFFBFF, 0},                                // no other attribute is a problem
      {0x00000002 | 0x00040000 | 0x00100000, 0, error},  // error once
      {0xFFFFFFFF, 0x00000400, ALL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status << " " << c.attributes);
    EXPECT_EQ(windows_problems(c.status, c.attributes), c.problems);
  }
}

// A port monitor that cannot reach the printer marks the job at the head of
// the queue, not the printer: offline, beside what the printer's bits say.
TEST(SpoolerWindowsWords, HeadJobOfflineOrInError) {
  struct Case {
    std::uint32_t status;
    std::uint32_t attributes;
    std::uint32_t job;
    unsigned problems;
  };
  const Case cases[] = {
      {0, 0, 0, 0},
      {0, 0, 0x00000020, offline},         // JOB_STATUS_OFFLINE
      {0, 0, 0x00000002, offline},         // JOB_STATUS_ERROR
      {0, 0, 0x00000022 | 0x10, offline},  // and printing
      {0, 0, 0x00000010, 0},               // JOB_STATUS_PRINTING alone
      {0, 0, 0x00000001, 0},               // JOB_STATUS_PAUSED: the job's own, no fault
      {0x00000001, 0, 0x00000020, paused | offline},
      {0x00000002, 0, 0x00000002, error | offline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.status << " " << c.job);
    EXPECT_EQ(windows_queue_problems(c.status, c.attributes, c.job), c.problems);
  }
}

TEST(SpoolerCupsWords, StateAndReasons) {
  struct Case {
    int state;
    const char* reasons;
    unsigned problems;
  };
  const Case cases[] = {
      {3, "none", 0},
      {4, "", 0},
      {5, "paused", paused},  // cupsdisable
      {5, "none", paused},
      {3, "paused", paused},
      {3, "offline-report", offline},
      {4, "connecting-to-device", 0},
      {3, "media-empty-error", paper_out},
      {3, "media-needed", paper_out},
      {3, "media-jam-error", paper_jam},
      {3, "door-open-warning", door_open},
      {3, "cover-open", door_open},
      {3, "toner-empty-error", error},
      {3, "marker-supply-low-warning", 0},
      {3, "other", error},
      {3, "cups-missing-filter-warning", 0},
      {3, "cups-waiting-for-job-completed", 0},
      {3, "toner-low-report", 0},
      {5, "offline-report,paused,media-jam-error,toner-empty-error,cover-open-error",
       paused | offline | paper_jam | door_open | error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << " " << c.reasons);
    EXPECT_EQ(cups_problems(c.state, c.reasons), c.problems);
  }
}

// A printer gone: the backend's words while jobs wait, or a connection tried
// for as long as the agent's own limit; the words alone, or a wait shorter
// than the limit, are no fault.
TEST(SpoolerCupsWords, DeviceGoneIsOffline) {
  constexpr const char* GONE = "The printer may not exist or is unavailable at this time.";
  constexpr std::int64_t LIMIT = CUPS_CONNECTING_OFFLINE_SECONDS;
  struct Case {
    int state;
    const char* reasons;
    const char* message;
    std::uint64_t jobs;
    std::int64_t seconds;
    unsigned problems;
  };
  const Case cases[] = {
      {4, "none", GONE, 1, 0, offline},
      {4, "none", GONE, 0, 60, 0},
      {3, "none", GONE, 0, 60, 0},
      {4, "none", "Unable to locate printer \"labels.example\".", 2, 0, offline},
      {5, "paused", GONE, 1, 0, paused | offline},
      {4, "none", "Connecting to printer.", 1, LIMIT, offline},
      {4, "none", "Connecting to printer.", 1, LIMIT - 1, 0},
      {4, "none", "Connecting to printer.", 0, LIMIT, 0},
      {4, "connecting-to-device", "", 1, LIMIT, offline},
      {4, "connecting-to-device", "", 1, LIMIT - 1, 0},
      {3, "connecting-to-device", "", 1, LIMIT, 0},
      {4, "none", "Sending data to printer.", 3, 600, 0},
      {4, "none", "", 1, 600, 0},
      {4, "media-empty-error", GONE, 1, 0, paper_out | offline},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << " " << c.reasons << " " << c.message << " "
                                    << c.jobs << " " << c.seconds);
    EXPECT_EQ(cups_queue_problems({.state = c.state,
                                   .reasons = c.reasons,
                                   .message = c.message,
                                   .jobs_waiting = c.jobs,
                                   .seconds_in_state = c.seconds}),
              c.problems);
  }
}

// A followed job: delivered, failed with its problems, or still waiting.
TEST(SpoolerJobs, CupsJobStates) {
  using Kind = JobReading::Kind;
  struct Case {
    int state;
    const char* reasons;
    unsigned queue;
    Kind kind;
    unsigned problems;
  };
  const Case cases[] = {
      {0, "", 0, Kind::delivered, 0},  // no longer kept
      {9, "job-completed-successfully", 0, Kind::delivered, 0},
      {9, "job-completed-with-errors", 0, Kind::failed, error},
      {8, "aborted-by-system", 0, Kind::failed, error},
      {7, "job-canceled-by-user", 0, Kind::failed, error},
      {6, "job-stopped", paused, Kind::failed, paused | error},
      {3, "none", 0, Kind::waiting, 0},
      {4, "job-hold-until-specified", 0, Kind::waiting, 0},
      {5, "job-printing", 0, Kind::waiting, 0},
      {3, "none", paused, Kind::failed, paused},  // behind a stopped queue
      {5, "job-printing", offline, Kind::failed, offline},
      {9, "job-completed-successfully", paused, Kind::delivered, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.state << " " << c.reasons << " " << c.queue);
    const JobReading reading = cups_job_reading(c.state, c.reasons, c.queue);
    EXPECT_EQ(reading.kind, c.kind);
    EXPECT_EQ(reading.problems, c.problems);
  }
}

TEST(SpoolerJobs, WindowsJobStatusBits) {
  using Kind = JobReading::Kind;
  struct Case {
    bool listed;
    std::uint32_t status;
    unsigned printer;
    Kind kind;
    unsigned problems;
  };
  const Case cases[] = {
      {false, 0, 0, Kind::delivered, 0},  // printed and deleted
      {true, 0, 0, Kind::waiting, 0},
      {true, 0x8, 0, Kind::waiting, 0},      // spooling
      {true, 0x10, 0, Kind::waiting, 0},     // printing
      {true, 0x80, 0, Kind::delivered, 0},   // printed
      {true, 0x1000, 0, Kind::delivered, 0},  // complete
      {true, 0x84, 0, Kind::delivered, 0},   // printed, being deleted
      {true, 0x4, 0, Kind::failed, error},   // deleted before it printed
      {true, 0x2, 0, Kind::failed, error},
      {true, 0x20, 0, Kind::failed, offline},
      {true, 0x40, 0, Kind::failed, paper_out},
      {true, 0x200, 0, Kind::failed, error},   // blocked
      {true, 0x400, 0, Kind::failed, error},   // user intervention
      {true, 0x10, paused, Kind::failed, paused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.listed << " " << c.status << " " << c.printer);
    const JobReading reading = windows_job_reading(c.listed, c.status, c.printer);
    EXPECT_EQ(reading.kind, c.kind);
    EXPECT_EQ(reading.problems, c.problems);
  }
}

}  // namespace
}  // namespace platform::spooler

namespace platform::spooler::detail {
namespace {

using namespace std::chrono_literals;

// The bound every spooler call runs under: a result or a failure comes back
// as it is; a call that outlives its limit is answered at the limit, and
// the work learns that it was given up before its next step.
TEST(SpoolerWorker, ResultsFailuresAndTheLimit) {
  EXPECT_EQ(on_worker<int>(1s, [](const Abandoned&) { return 7; }), 7);
  EXPECT_THROW(on_worker<int>(1s, [](const Abandoned&) -> int { throw PrinterNotFound(); }),
               PrinterNotFound);

  auto gave_up = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  const auto started = std::chrono::steady_clock::now();
  try {
    (void)on_worker<int>(100ms, [gave_up, finished](const Abandoned& abandoned) {
      while (!abandoned) std::this_thread::sleep_for(5ms);  // a spooler that hangs
      gave_up->store(true);
      finished->store(true);
      return 0;
    });
    ADD_FAILURE() << "a hanging call gave a result";
  } catch (const SpoolerError& failure) {
    EXPECT_STREQ(failure.what(), "the spooler did not answer within 100 ms");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
  for (int i = 0; i < 200 && !finished->load(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(gave_up->load()) << "the work never learnt that it was abandoned";
}

// Until the running workers' count is `wanted`; each worker's end notifies.
void wait_for_running_workers(int wanted) {
  for (int now = running_workers.load(); now != wanted; now = running_workers.load()) {
    running_workers.wait(now);
  }
}

// A spooler that hangs for good keeps each abandoned worker: once the cap
// of them still runs, the next call is refused at once and starts nothing;
// once they have ended, calls run again.
TEST(SpoolerWorker, TheCapOfHangingWorkers) {
  wait_for_running_workers(0);  // an earlier test's workers end by themselves
  auto release = std::make_shared<std::latch>(1);
  for (int i = 0; i < MAX_RUNNING_WORKERS; ++i) {
    SCOPED_TRACE(i);
    EXPECT_THROW((void)on_worker<int>(1ms,
                                      [release](const Abandoned&) {
                                        release->wait();  // a spooler that never answers
                                        return 0;
                                      }),
                 SpoolerError);
  }
  EXPECT_EQ(running_workers.load(), MAX_RUNNING_WORKERS);

  const auto ran = std::make_shared<std::atomic<bool>>(false);
  const auto work = [ran](const Abandoned&) {
    ran->store(true);
    return 7;
  };
  try {
    (void)on_worker<int>(1min, work);
    ADD_FAILURE() << "a call past the cap was run";
  } catch (const SpoolerError& failure) {
    EXPECT_EQ(std::string(failure.what()),
              "the spooler is not answering: " + std::to_string(MAX_RUNNING_WORKERS) +
                  " earlier calls still wait for it");
  }
  EXPECT_FALSE(ran->load()) << "a call past the cap ran its work";
  EXPECT_EQ(running_workers.load(), MAX_RUNNING_WORKERS) << "a call past the cap left a thread";

  release->count_down();
  wait_for_running_workers(0);
  EXPECT_EQ(on_worker<int>(1min, work), 7);
  EXPECT_TRUE(ran->load());
}

}  // namespace
}  // namespace platform::spooler::detail
