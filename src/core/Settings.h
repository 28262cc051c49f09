#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "core/Clock.h"

namespace qs {

// User settings, read once per process from settings.json; every key optional,
// clamped and defaulted. Copied by value to whoever needs it.
struct Settings {
  bool usageAPIEnabled = true;
  double fiveHourLimit = 50000000;
  double weeklyLimit = 350000000;
  double weeklyFableLimit = 180000000;
  double weightInput = 1.0;
  double weightOutput = 5.0;
  double weightCacheCreate = 1.25;
  double weightCacheRead = 0.1;
  std::vector<std::string> terminalBundleIds = defaultTerminalBundleIds();
  std::optional<Instant> weeklyResetDate;
  std::vector<std::string> terminals;
  bool soundsEnabled = true;
  bool keystrokeAnswers = true;
  double showIdleHours = 12;
  long long maxSessions = 8;
  double wingWidth = 96;
  std::string claudeRoot = defaultClaudeRoot();
  std::optional<std::string> claudeBinary;
  std::string resumePermissionMode = "acceptEdits";
  // Full URL of the official usage endpoint; only https, or http to a loopback
  // address, is accepted. Absent means the built-in endpoint.
  std::optional<std::string> usageEndpoint;
  // When desktop notifications are shown: "whenCollapsed", "always" or "never".
  enum class Notifications { whenCollapsed, always, never };
  Notifications notifications = Notifications::whenCollapsed;
  // Which screen holds the panel: "primary", "pointer" (the screen under the
  // pointer at launch and when screens change) or an output name ("HDMI-1").
  std::string screen = "primary";
  // Tokens a session's context holds, the scale of its context fill.
  double contextWindow = 200000;

  // The six specified identifiers first, then WM_CLASS names of Linux terminals.
  static std::vector<std::string> defaultTerminalBundleIds();
  static std::string defaultClaudeRoot();

  // A settings file is a few hundred bytes; a larger one than this is not read.
  static constexpr std::size_t kMaxFileBytes = 1 << 20;

  // Copies a legacy settings file into place when none exists, then reads the
  // file. A missing, unreadable or invalid file gives the defaults; so does a
  // file over kMaxFileBytes, which also prints one line on standard error.
  static Settings load();
  // Parses settings text over the defaults (what load() does after reading).
  // Text that is not a JSON object gives the defaults; a value of the wrong
  // type, or a number beyond a double's range, leaves just its key at the
  // default. An integer beyond 64 bits is read as the real number it is.
  static Settings parse(const std::string& json);
  // Creates settings.json with the template when nothing exists at its path.
  static void writeTemplateIfMissing();
  static const char* templateText();

  bool operator==(const Settings&) const = default;
};

}  // namespace qs
