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
// The same from an owner and an access list that the caller read (with
// GetNamedSecurityInfo, say); nullopt when an entry cannot be read.
[[nodiscard]] std::optional<Descriptor> descriptor_of(PSID owner, PACL list);

}  // namespace platform::access
