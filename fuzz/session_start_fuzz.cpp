// Claude Code's SessionStart event as the hook reads it, the record written
// from it, and any record file as the panel reads it.
#include "FuzzSupport.h"
#include "core/SessionRecord.h"
#include "hook/HookSession.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qs;
  const std::string_view input = fuzz::text(data, size);
  if (auto read = SessionRecord::parse(input)) {
    fuzz::require(!read->sessionId.empty() && read->pid > 0, "a record names a session and a process");
    fuzz::require(SessionRecord::parse(HookSession::recordJson(*read)) == read, "a record reads back as written");
  }
  auto record = HookSession::sessionStart(input);
  if (!record) return 0;
  fuzz::require(!record->sessionId.empty(), "a SessionStart names its session");
  record->pid = 4242;
  record->startTime = 99;
  auto back = SessionRecord::parse(HookSession::recordJson(*record));
  fuzz::require(back.has_value(), "the written record is readable");
  fuzz::require(*back == *record, "the written record reads back whole");
  return 0;
}
