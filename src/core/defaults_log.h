// In service mode the log says why a defaults-file candidate was passed
// over, so that an administrator can tell why a default printer is not
// used. Outside service mode nothing here does anything.
#pragma once

#include <string>
#include <string_view>

namespace core {

// Notes that the candidate at `path` was passed over for `reason`;
// `content` is what was read of it (empty when nothing could be read).
// One line per change of the file: the same reason for the same content is
// noted once, however many requests meet it.
void note_passed_over(const std::string& path, std::string_view reason,
                      std::string_view content) noexcept;

// No bytes came from the candidate at `path`: noted as unreadable when a
// file is there (a missing candidate is no news).
void note_unreadable(const std::string& path) noexcept;

// The candidate at `path` was usable: a later failure of it is news again.
void note_usable(const std::string& path) noexcept;

}  // namespace core
