// The reading of a file's or folder's security descriptor into the records
// of access_rule.h. Windows only, beside the other *_windows files.
#pragma once

#include <windows.h>

#include <optional>

#include "platform/access_rule.h"

namespace platform::access {

// The owner and access list of the object open at `handle` (opened with
// READ_CONTROL); nullopt when the system cannot say them.
[[nodiscard]] std::optional<Descriptor> read_descriptor(HANDLE handle);

}  // namespace platform::access
