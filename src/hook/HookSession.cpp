#include "hook/HookSession.h"

#include <signal.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "core/Paths.h"
#include "core/ProcStat.h"
#include "hook/HookNotify.h"

namespace qs::HookSession {

namespace {

constexpr int kMaxHops = 64;

void exitQuietly(int) { _exit(0); }

std::optional<std::string> stringField(simdjson::dom::object& object, const char* key) {
  std::string_view value;
  if (object[key].get_string().get(value) != simdjson::SUCCESS) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<SessionRecord> sessionStart(std::string_view eventJson) {
  simdjson::dom::parser parser;
  simdjson::dom::object event;
  if (parser.parse(eventJson.data(), eventJson.size()).get_object().get(event) != simdjson::SUCCESS)
    return std::nullopt;
  if (stringField(event, "hook_event_name") != "SessionStart") return std::nullopt;
  auto sessionId = stringField(event, "session_id");
  if (!sessionId || sessionId->empty()) return std::nullopt;
  SessionRecord record;
  record.sessionId = std::move(*sessionId);
  record.transcriptPath = stringField(event, "transcript_path").value_or("");
  record.cwd = stringField(event, "cwd");
  record.source = stringField(event, "source");
  return record;
}

std::optional<Ancestor> claudeAncestor(std::int32_t pid) {
  auto current = ProcStat::read(pid);
  for (int hop = 0; current && hop < kMaxHops; ++hop) {
    const std::int32_t parent = current->ppid;
    if (parent <= 1) return std::nullopt;
    current = ProcStat::read(parent);
    if (current && current->comm == "claude" && current->uid == getuid()) return Ancestor{parent, current->startTime};
  }
  return std::nullopt;
}

std::string recordJson(const SessionRecord& record) {
  nlohmann::ordered_json body = {{"session_id", record.sessionId}, {"transcript_path", record.transcriptPath}};
  if (record.cwd) body["cwd"] = *record.cwd;
  body["pid"] = record.pid;
  body["start_time"] = record.startTime;
  if (record.source) body["source"] = *record.source;
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

void run(const std::string& directory) {
  std::string input;
  if (!HookNotify::readInput(input)) return;
  try {
    auto record = sessionStart(input);
    if (!record) return;
    auto claude = claudeAncestor(getpid());
    if (!claude) return;
    record->pid = claude->pid;
    record->startTime = claude->startTime;
    HookNotify::writePrivateFile(directory, std::to_string(claude->pid) + ".json", recordJson(*record));
  } catch (...) {
    // Whatever goes wrong, Claude Code carries on undisturbed.
  }
}

int command(int argc, char** argv) {
  // A last guard against a stalled file system: Claude Code waits for us.
  signal(SIGALRM, exitQuietly);
  alarm(5);
  signal(SIGPIPE, SIG_IGN);
  try {
    run(argc >= 3 && argv[2][0] ? argv[2] : Paths::sessionRecordsDirectory());
  } catch (...) {
  }
  return 0;
}

}  // namespace qs::HookSession
