#include "platform/Dump.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>

#include "core/BurnRate.h"
#include "core/Paths.h"
#include "core/ProcessScanner.h"
#include "core/ClaudeBinary.h"
#include "core/SessionScanner.h"
#include "platform/PanelQuery.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "core/TimeFormat.h"
#include "core/UsageCache.h"
#include "core/UsageCalculator.h"
#include "platform/ProcessTable.h"
#include "platform/SessionRecords.h"

namespace qs {

namespace {

constexpr std::size_t kPromptCharacters = 80;
constexpr std::size_t kLabelCharacters = 90;
constexpr std::size_t kShownEvents = 4;

// A figure truncated toward zero. Values beyond the signed 64-bit range (the
// infinities included) saturate to its ends, and NaN prints as 0, so a broken
// figure still gives one plain number.
std::string whole(double value) {
  if (std::isnan(value)) return "0";
  if (value >= 9223372036854775807.0) return std::to_string(std::numeric_limits<std::int64_t>::max());
  if (value < -9223372036854775808.0) return std::to_string(std::numeric_limits<std::int64_t>::min());
  return std::to_string(static_cast<std::int64_t>(value));
}

// Decodes one code point (the text is valid UTF-8 by then); returns its length.
std::size_t codePointAt(std::string_view s, std::size_t pos, std::uint32_t* cp) {
  auto b = static_cast<unsigned char>(s[pos]);
  std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (pos + n > s.size()) n = 1;
  std::uint32_t v = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t i = 1; i < n; ++i) v = (v << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  *cp = v;
  return n;
}

// Control characters (C0 but the tab, DEL, C1 and the bidirectional ones) written as escapes, so no
// text from a transcript or the process table can drive the terminal the
// dump is printed on; invalid UTF-8 reads as U+FFFD first, so no lone byte
// can act as a C1 control either. `inQuotes` also escapes the quote, the
// backslash and the tab, for a double-quoted literal.
std::string escaped(std::string_view raw, bool inQuotes) {
  const std::string text = Text::sanitizeUtf8(raw);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    std::uint32_t cp;
    std::size_t n = codePointAt(text, pos, &cp);
    if (inQuotes && cp == '"') {
      out += "\\\"";
    } else if (inQuotes && cp == '\\') {
      out += "\\\\";
    } else if (inQuotes && cp == '\t') {
      out += "\\t";
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == 0) {
      out += "\\0";
    } else if ((cp < 0x20 && cp != '\t') || (cp >= 0x7F && cp <= 0x9F) || Text::isBidiControl(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%X}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out.append(text, pos, n);
    }
    pos += n;
  }
  return out;
}

std::string plain(std::string_view text) { return escaped(text, false); }
std::string quoted(std::string_view text) { return "\"" + escaped(text, true) + "\""; }

std::string windowLine(const char* name, const UsageWindow& window) {
  return std::string(name) + ": " + whole(window.weightedTokens) + " / " + whole(window.limit) + " wtok (" +
         std::to_string(window.percent()) + "%)";
}

}  // namespace

std::string formatDump(const DumpReport& report) {
  std::string out =
      "claude binary: " + (report.claudeBinary ? plain(*report.claudeBinary) : std::string("NOT FOUND")) + "\n";
  for (const ClaudeProcess& p : report.orphans)
    out += "orphan process: pid " + std::to_string(p.pid) + " " + plain(p.cwd.value_or("")) + " " + plain(p.elapsed) +
           "\n";
  out += windowLine("5h", report.usage.fiveHour);
  if (report.usage.fiveHour.resetsIn) out += " resets in " + TimeFormat::remaining(*report.usage.fiveHour.resetsIn);
  out += "\n";
  // The weekly window never shows its reset here.
  out += windowLine("7d", report.usage.weekly) + "\n";

  // Texts are cut first and escaped after, so an escape never counts against the length.
  for (const SessionInfo& s : report.sessions) {
    out += "\n[" + plain(rawValue(s.status)) + "] " + plain(s.title) + "  <" + plain(s.modelBadge) + "|" +
           plain(s.projectName) + ">";
    if (s.process)
      out += " \xE2\x9A\xA1pid " + std::to_string(s.process->pid) + " " + whole(s.process->cpuPercent) + "%";
    out += "\n";
    if (s.lastPrompt) out += "  you: " + plain(Text::prefixCharacters(*s.lastPrompt, kPromptCharacters)) + "\n";
    if (s.errorText) out += "  ERROR: " + plain(*s.errorText) + "\n";
    else if (s.activity) out += "  act: " + plain(*s.activity) + "\n";
    if (s.todo) out += "  todo: " + std::to_string(s.todo->completed) + "/" + std::to_string(s.todo->total) + "\n";
    if (s.ask) {
      out += "  ASK: " + plain(s.ask->question) + " [";
      for (std::size_t i = 0; i < s.ask->options.size(); ++i) {
        if (i) out += ", ";
        out += quoted(s.ask->options[i]);
      }
      out += "]\n";
    }
    std::size_t first = s.events.size() > kShownEvents ? s.events.size() - kShownEvents : 0;
    for (std::size_t i = first; i < s.events.size(); ++i)
      out += "    \xC2\xB7 " + plain(Text::prefixCharacters(s.events[i].label, kLabelCharacters)) + "\n";
  }
  return out;
}

DumpReport gatherDump(bool useCache) {
  const Settings settings = Settings::load();
  DumpReport report;
  report.settings = settings;
  report.scannedAt = currentInstant();
  SessionScanner scanner;
  report.sessions = scanner.scan(settings, currentInstant());
  UsageCalculator::Options usageOptions;
  if (useCache) usageOptions.cachePath = UsageCache::defaultPath();
  UsageCalculator calculator(usageOptions);
  const Instant usageAt = currentInstant();
  report.usage = calculator.compute(settings, usageAt);
  report.usage.fiveHour.projectedLimitAt = BurnRate::projectWindow(
      report.usage.fiveHour, calculator.currentBlockStart(), calculator.currentBlockSamples(), usageAt);
  auto processes = ProcessTable::scan();
  auto matched = ProcessScanner::match(processes, report.sessions, currentInstant(), SessionRecords::read());
  ProcessScanner::attach(matched, report.sessions);
  report.orphans = std::move(matched.orphans);
  report.claudeBinary = ClaudeBinary::resolve(settings);
  report.permissions = NotificationWatcher::pending(currentInstant(), Paths::inboxDirectory(), false);
  // A request a hook holds open in the panel waits for the user, however long ago it came.
  for (const auto& p : PanelQuery::pendingRequests(Paths::answerSocketPath())) {
    for (auto& s : report.sessions)
      if (s.sessionId == p.sessionId) s.status = SessionStatus::waiting;
    PermissionRequest r;
    r.id = p.id;
    r.sessionId = p.sessionId;
    r.message = "Claude needs your permission to use " + p.tool;
    r.receivedAt = p.receivedAt;
    r.tool = p.tool;
    report.permissions.push_back(std::move(r));
  }
  return report;
}

void runDump(std::ostream& out, bool useCache) {
  const std::string text = formatDump(gatherDump(useCache));
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace qs
