#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qs {

// The few fields of /proc/PID/stat that tie a record to one process for its
// whole life: a pid may be reused, its start time (field 22) is not.
struct ProcStat {
  std::string comm;            // field 2, without the parentheses
  char state = '?';            // field 3
  std::int32_t ppid = 0;       // field 4
  std::uint64_t startTime = 0; // field 22, clock ticks since boot
  uid_t uid = 0;               // owner of the file (the effective uid); read() only

  // One stat line; nothing when a field is missing or not a number. The name
  // may hold spaces and parentheses, so it ends at the last ")".
  static std::optional<ProcStat> parse(std::string_view line);

  // /proc/PID/stat of a live process; nothing when it is gone, a zombie or unreadable.
  static std::optional<ProcStat> read(std::int32_t pid);
};

}  // namespace qs
