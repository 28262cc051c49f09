#include "core/TranscriptParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "core/JSONLine.h"
#include "core/JsonText.h"
#include "core/Paths.h"
#include "core/Text.h"

namespace qs::TranscriptParser {

namespace {

using simdjson::dom::element;

constexpr std::size_t kTitleLabelCharacters = 120;
constexpr std::size_t kPromptCharacters = 140;
constexpr std::size_t kArgumentCharacters = 48;
constexpr std::size_t kRelayScanCharacters = 160;

std::optional<std::string_view> stringAt(const JsonObject& object, std::string_view key) {
  std::string_view value;
  if (object.at_key(key).get_string().get(value)) return std::nullopt;
  return value;
}

bool isTrue(const JsonObject& object, std::string_view key) {
  bool value = false;
  if (object.at_key(key).get_bool().get(value)) return false;
  return value;
}

std::optional<JsonObject> objectAt(const JsonObject& object, std::string_view key) {
  JsonObject value;
  if (object.at_key(key).get_object().get(value)) return std::nullopt;
  return value;
}

std::optional<Instant> timestampOf(const JsonObject& line) {
  if (auto text = stringAt(line, "timestamp")) return JSONLine::date(*text);
  return std::nullopt;
}

bool isEmpty(const JsonObject& object) { return object.begin() == object.end(); }

// Every character takes at least one byte, so a text of at most `count` bytes
// needs no cut; this spares the grapheme walk for nearly every label.
std::string firstCharacters(std::string_view text, std::size_t count) {
  if (text.size() <= count) return std::string(text);
  return Text::prefixCharacters(text, count);
}

std::string cutWithEllipsis(std::string_view text, std::size_t count) {
  if (text.size() <= count) return std::string(text);
  return Text::truncateWithEllipsis(text, count);
}

// Only these lines can change a tail; everything else is never handed to the
// JSON parser. The sequences are matched exactly as Claude Code writes them.
bool passesQuickFilter(std::string_view line) {
  static constexpr std::string_view kTypeKey = "\"type\":\"";
  const char* data = line.data();
  std::size_t size = line.size();
  std::size_t pos = 0;
  while (pos < size) {
    const void* hit = memmem(data + pos, size - pos, kTypeKey.data(), kTypeKey.size());
    if (!hit) break;
    std::size_t at = static_cast<const char*>(hit) - data + kTypeKey.size();
    std::string_view rest = line.substr(at);
    if (rest.starts_with("user\"") || rest.starts_with("assistant\"") || rest.starts_with("ai-title\"") ||
        rest.starts_with("call-started\"") || rest.starts_with("permission-mode\""))
      return true;
    pos = at;
  }
  static constexpr std::string_view kStop = "stop_hook_summary";
  return memmem(data, size, kStop.data(), kStop.size()) != nullptr;
}

struct Pass {
  ParsedTail tail;
  std::vector<LogEvent> events;

  void append(LogEvent event) {
    // Drop the oldest in batches so a long tail costs linear time.
    if (events.size() >= 4 * kMaxEvents) events.erase(events.begin(), events.end() - (kMaxEvents - 1));
    events.push_back(std::move(event));
  }
};

std::optional<AskQuestion> parseAsk(const JsonObject& input) {
  auto questions = dictArray(input, "questions");
  if (!questions || questions->empty() || isEmpty(questions->front())) return std::nullopt;
  const JsonObject& first = questions->front();
  auto question = stringAt(first, "question");
  if (!question) return std::nullopt;
  AskQuestion ask{std::string(*question), {}};
  if (auto options = dictArray(first, "options"))
    for (const auto& option : *options)
      if (auto label = stringAt(option, "label")) ask.options.emplace_back(*label);
  return ask;
}

void handleToolUse(std::string_view name, const std::optional<JsonObject>& input, std::string eventId,
                   std::optional<Instant> timestamp, Pass& pass) {
  ParsedTail& tail = pass.tail;
  if (input) {
    if (name == "AskUserQuestion") {
      if (auto ask = parseAsk(*input)) {
        tail.ask = std::move(*ask);
        tail.askAnswered = false;
      }
    } else if (name == "ExitPlanMode") {
      if (auto plan = stringAt(*input, "plan"); plan && !plan->empty()) {
        tail.plan = std::string(*plan);
        tail.planAnswered = false;
      }
    } else if (name == "TodoWrite") {
      if (auto todos = dictArray(*input, "todos"); todos && !todos->empty()) {
        TodoProgress progress{0, static_cast<long long>(todos->size())};
        for (const auto& todo : *todos)
          if (stringAt(todo, "status") == std::string_view("completed")) ++progress.completed;
        tail.todo = progress;
      }
    }
  }
  std::string label(name);
  if (input) {
    std::string argument = primaryArgument(label, *input);
    if (!argument.empty()) label += "(" + argument + ")";
  }
  pass.append(LogEvent{std::move(eventId), LogEvent::Kind::tool, std::move(label), std::nullopt, timestamp});
}

// The first non-empty line of the message's text blocks.
std::optional<std::string> firstTextLine(const JsonObject& message) {
  auto blocks = dictArray(message, "content");
  if (!blocks) return std::nullopt;
  for (const auto& block : *blocks) {
    if (stringAt(block, "type") != std::string_view("text")) continue;
    auto text = stringAt(block, "text");
    if (!text) continue;
    std::string clean = Text::trimmed(*text);
    if (clean.empty()) continue;
    return firstCharacters(std::string_view(clean).substr(0, clean.find('\n')), kTitleLabelCharacters);
  }
  return std::nullopt;
}

// A token count that is no whole number from 0 to 10^12 counts as none.
long long tokenCountAt(const JsonObject& usage, std::string_view key) {
  constexpr std::uint64_t kMaxTokens = 1000000000000ULL;
  std::uint64_t count = 0;
  if (usage.at_key(key).get_uint64().get(count) || count > kMaxTokens) return 0;
  return static_cast<long long>(count);
}

void handleAssistant(const JsonObject& line, Pass& pass, std::size_t lineNumber) {
  if (isTrue(line, "isSidechain")) return;
  if (auto branch = stringAt(line, "gitBranch")) pass.tail.gitBranch = std::string(*branch);
  auto message = objectAt(line, "message");
  if (!message) return;
  // Claude Code writes a failed request's error as a reply of its own.
  pass.tail.apiError.reset();
  if (isTrue(line, "isApiErrorMessage")) {
    pass.tail.apiError = firstTextLine(*message);
    if (!pass.tail.apiError) pass.tail.apiError = "API error";
  }
  // Replies Claude Code writes itself ("<synthetic>", such as API errors) were
  // never sent to the model: they say nothing about its context.
  auto model = stringAt(*message, "model");
  const bool synthetic = model && model->starts_with("<");
  if (model && !synthetic) pass.tail.model = std::string(*model);
  if (auto usage = objectAt(*message, "usage"); usage && !synthetic)
    pass.tail.contextTokens = tokenCountAt(*usage, "input_tokens") +
                              tokenCountAt(*usage, "cache_creation_input_tokens") +
                              tokenCountAt(*usage, "cache_read_input_tokens");
  // The error is the session's state, shown as such; it is no reply of the model.
  if (pass.tail.apiError) return;
  std::optional<Instant> timestamp = timestampOf(line);
  auto blocks = dictArray(*message, "content");
  if (!blocks) return;
  const std::string prefix = std::to_string(lineNumber) + ".";
  for (std::size_t index = 0; index < blocks->size(); ++index) {
    const JsonObject& block = (*blocks)[index];
    auto type = stringAt(block, "type");
    if (!type) continue;
    if (*type == "text") {
      auto text = stringAt(block, "text");
      if (!text) continue;
      std::string clean = Text::trimmed(*text);
      if (clean.empty()) continue;
      std::string_view firstLine(clean);
      firstLine = firstLine.substr(0, firstLine.find('\n'));
      pass.append(LogEvent{prefix + std::to_string(index), LogEvent::Kind::text,
                           firstCharacters(firstLine, kTitleLabelCharacters), std::nullopt, timestamp});
    } else if (*type == "tool_use") {
      auto name = stringAt(block, "name");
      if (!name) continue;
      auto input = objectAt(block, "input");
      if (auto id = stringAt(block, "id"); id && !id->empty()) {
        auto& calls = pass.tail.toolCalls;
        if (calls.size() >= kMaxToolCalls) calls.erase(calls.begin());
        calls.push_back(ToolCall{std::string(*id), std::string(*name),
                                 input ? JsonText::hash(simdjson::minify(*input)) : JsonText::hash("{}"),
                                 ToolCall::State::open, std::nullopt});
      }
      handleToolUse(*name, input, prefix + std::to_string(index), timestamp, pass);
    }
  }
}

ToolCall* callWithId(ParsedTail& tail, std::string_view id) {
  for (auto it = tail.toolCalls.rbegin(); it != tail.toolCalls.rend(); ++it)
    if (it->id == id) return &*it;
  return nullptr;
}

// The first non-empty line of a tool_result's content (a text or text blocks).
std::optional<std::string> resultLine(const JsonObject& block) {
  std::string_view text;
  if (auto content = stringAt(block, "content")) text = *content;
  else if (auto blocks = dictArray(block, "content"))
    for (const auto& piece : *blocks)
      if (auto t = stringAt(piece, "text")) {
        text = *t;
        break;
      }
  std::string clean = Text::trimmed(text);
  if (clean.empty()) return std::nullopt;
  return firstCharacters(std::string_view(clean).substr(0, clean.find('\n')), kTitleLabelCharacters);
}

void recordResults(const JsonObject& message, ParsedTail& tail) {
  auto blocks = dictArray(message, "content");
  if (!blocks) return;
  for (const auto& block : *blocks) {
    if (stringAt(block, "type") != std::string_view("tool_result")) continue;
    auto id = stringAt(block, "tool_use_id");
    ToolCall* call = id ? callWithId(tail, *id) : nullptr;
    if (!call) continue;
    const bool failed = isTrue(block, "is_error");
    call->state = failed ? ToolCall::State::failed : ToolCall::State::succeeded;
    call->result = failed ? resultLine(block) : std::nullopt;
  }
}

void handleUser(const JsonObject& line, ParsedTail& tail) {
  if (isTrue(line, "isSidechain")) return;
  if (auto message = objectAt(line, "message")) recordResults(*message, tail);
  tail.apiError.reset();
  if (auto cwd = stringAt(line, "cwd")) tail.cwd = std::string(*cwd);
  if (auto branch = stringAt(line, "gitBranch")) tail.gitBranch = std::string(*branch);
  auto message = objectAt(line, "message");
  std::optional<std::string_view> content;
  if (message) content = stringAt(*message, "content");
  // Messages relayed from other agents are no user input and answer nothing.
  if (content) {
    if (content->starts_with("Another Claude session sent a message")) return;
    if (Text::contains(*content, "<teammate-message") &&
        Text::contains(firstCharacters(*content, kRelayScanCharacters), "<teammate-message"))
      return;
  }
  if (tail.ask) tail.askAnswered = true;
  if (tail.plan) tail.planAnswered = true;
  if (isTrue(line, "isMeta") || isTrue(line, "isCompactSummary") || isTrue(line, "isVisibleInTranscriptOnly"))
    return;
  if (!message) return;
  std::string text;
  if (content) {
    text = *content;
  } else {
    auto blocks = dictArray(*message, "content");
    if (!blocks) return;
    bool any = false;
    for (const auto& block : *blocks) {
      auto type = stringAt(block, "type");
      if (type == std::string_view("tool_result")) return;
      if (type != std::string_view("text")) continue;
      if (auto piece = stringAt(block, "text")) {
        if (any) text += ' ';
        text += *piece;
        any = true;
      }
    }
    if (!any) return;
  }
  text = Text::trimmed(text);
  if (text.empty() || text.starts_with("<") || text.starts_with("[Request interrupted by user")) return;
  tail.lastPrompt = cutWithEllipsis(Text::replaceLineFeeds(text), kPromptCharacters);
}

void handleLine(const JsonObject& line, Pass& pass, std::size_t lineNumber) {
  ParsedTail& tail = pass.tail;
  auto type = stringAt(line, "type");
  if (type == std::string_view("ai-title")) {
    if (auto title = stringAt(line, "aiTitle"); title && !title->empty()) tail.title = std::string(*title);
  } else if (type == std::string_view("user")) {
    if (auto at = timestampOf(line)) tail.lastActivityEntryAt = at;
    handleUser(line, tail);
  } else if (type == std::string_view("assistant")) {
    if (auto at = timestampOf(line)) tail.lastActivityEntryAt = at;
    handleAssistant(line, pass, lineNumber);
  } else if (type == std::string_view("call-started")) {
    if (auto id = stringAt(line, "toolUseId"))
      if (ToolCall* call = callWithId(tail, *id); call && call->state == ToolCall::State::open)
        call->state = ToolCall::State::started;
  } else if (type == std::string_view("permission-mode")) {
    if (auto mode = stringAt(line, "permissionMode")) tail.permissionMode = std::string(*mode);
  } else if (type == std::string_view("system")) {
    if (stringAt(line, "subtype") == std::string_view("stop_hook_summary")) tail.lastStopAt = timestampOf(line);
  }
  if (!tail.sessionId)
    if (auto id = stringAt(line, "sessionId")) tail.sessionId = std::string(*id);
}

// One parser per thread, reused across lines and calls: allocating its
// buffers is the dominant cost of parsing many short lines.
simdjson::dom::parser& threadParser() {
  thread_local simdjson::dom::parser parser;
  return parser;
}

// A huge line grows the parser; give that memory back afterwards.
void trimParser(simdjson::dom::parser& parser) {
  constexpr std::size_t kKeepCapacity = 1 << 20;
  if (parser.capacity() > kKeepCapacity) {
    auto error = parser.allocate(64 * 1024);
    (void)error;
  }
}

// `padded`: every line is followed by at least SIMDJSON_PADDING readable bytes
// and the whole text is valid UTF-8, so lines are parsed in place.
ParsedTail parse(const std::vector<std::string_view>& lines, bool padded) {
  simdjson::dom::parser& parser = threadParser();
  Pass pass;
  std::size_t lineNumber = 0;
  for (std::string_view line : lines) {
    ++lineNumber;
    if (!passesQuickFilter(line)) continue;
    JsonObject object;
    auto error = parser.parse(line.data(), line.size(), !padded).get_object().get(object);
    std::string repaired;
    if (error == simdjson::UTF8_ERROR) {
      repaired = Text::sanitizeUtf8(line);
      error = parser.parse(repaired).get_object().get(object);
    }
    if (error && JSONLine::hasUnicodeEscape(line)) {
      repaired = JSONLine::withLoneSurrogatesReplaced(repaired.empty() ? line : std::string_view(repaired));
      error = parser.parse(repaired).get_object().get(object);
    }
    if (error) continue;
    handleLine(object, pass, lineNumber);
  }
  trimParser(parser);
  if (pass.events.size() > kMaxEvents) pass.events.erase(pass.events.begin(), pass.events.end() - kMaxEvents);
  pass.tail.events = std::move(pass.events);
  return std::move(pass.tail);
}

std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (end > pos) lines.push_back(text.substr(pos, end - pos));
    pos = end + 1;
  }
  return lines;
}

struct FileDescriptor {
  int fd;
  ~FileDescriptor() {
    if (fd >= 0) close(fd);
  }
};

}  // namespace

std::optional<ParsedTail> parseTail(const std::string& path) {
  // O_NONBLOCK: a FIFO that took a transcript's name must not hang the scan.
  FileDescriptor file{open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) return std::nullopt;
  struct stat st;
  if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  off_t end = lseek(file.fd, 0, SEEK_END);
  if (end < 0) end = 0;
  const std::size_t start = static_cast<std::size_t>(end) >= kTailBytes ? end - kTailBytes : 0;
  const std::size_t want = static_cast<std::size_t>(end) - start;
  if (want == 0) return std::nullopt;

  // Reads what the file held when its end was taken; bytes appended meanwhile
  // wait for the next scan (its mtime will have moved).
  simdjson::padded_string buffer(want);
  std::size_t got = 0;
  while (got < want) {
    ssize_t n = pread(file.fd, buffer.data() + got, want - got, static_cast<off_t>(start + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;  // truncated meanwhile
    got += static_cast<std::size_t>(n);
  }
  if (got == 0) return std::nullopt;
  std::string_view text(buffer.data(), got);

  simdjson::padded_string repaired;
  if (!simdjson::validate_utf8(text.data(), text.size())) {
    std::string clean = Text::sanitizeUtf8(text);
    repaired = simdjson::padded_string(clean);
    text = std::string_view(repaired.data(), repaired.size());
  }
  // The window may begin inside a line; a window without any line feed lies
  // wholly inside one (a preallocated or NUL-filled file) and holds none.
  if (start > 0) {
    auto newline = text.find('\n');
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
  }
  return parse(splitLines(text), true);
}

ParsedTail parseLines(const std::vector<std::string_view>& lines) { return parse(lines, false); }

std::string primaryArgument(const std::string& toolName, const JsonObject& input) {
  static constexpr std::string_view kKeys[] = {"file_path", "path",        "pattern", "command", "query",
                                               "skill",     "description", "url",     "prompt",  "name"};
  for (std::string_view key : kKeys) {
    auto value = stringAt(input, key);
    if (!value || value->empty()) continue;
    std::string argument(*value);
    if (key == "file_path" || key == "path") argument = Paths::lastPathComponent(argument);
    return cutWithEllipsis(Text::replaceLineFeeds(argument), kArgumentCharacters);
  }
  return {};
}

std::string activityLine(const LogEvent& event) {
  const std::string& label = event.label;
  auto paren = label.find('(');
  if (event.kind == LogEvent::Kind::text || paren == std::string::npos) return label;
  std::string name = label.substr(0, paren);
  std::string argument = label.substr(paren + 1);
  if (label.back() == ')') argument.pop_back();

  if (name == "Read") return "Reading " + argument;
  if (name == "Edit" || name == "Write" || name == "NotebookEdit") return "Writing " + argument;
  if (name == "Bash") return "Running " + argument;
  if (name == "Grep" || name == "Glob") return "Searching " + argument;
  if (name == "Task" || name == "Agent") return "Delegating: " + argument;
  if (name == "TodoWrite") return "Updating plan";
  if (name == "WebFetch" || name == "WebSearch") return "Fetching " + argument;
  if (name == "Skill") return "Skill: " + argument;
  if (name == "AskUserQuestion") return "Asking you a question";
  return argument.empty() ? name : name + ": " + argument;
}

std::optional<std::vector<JsonObject>> dictArray(const JsonObject& object, std::string_view key) {
  if (isEmpty(object)) return std::nullopt;
  simdjson::dom::array array;
  if (object.at_key(key).get_array().get(array)) return std::nullopt;
  std::vector<JsonObject> out;
  for (element item : array) {
    JsonObject entry;
    if (!item.get_object().get(entry)) out.push_back(entry);
  }
  return out;
}

}  // namespace qs::TranscriptParser
