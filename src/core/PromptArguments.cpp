#include "core/PromptArguments.h"

#include "core/Paths.h"
#include "core/Text.h"

namespace qs::PromptArguments {

std::vector<std::string> buildArguments(const std::string& prompt, const std::string& sessionId,
                                        const std::string& permissionMode) {
  return {"-p", "--resume", sessionId, "--fork-session", "--permission-mode", permissionMode, "--", prompt};
}


std::optional<std::string> sessionIdProblem(const std::string& sessionId) {
  if (sessionId.empty()) return "cannot resume: the session has no id";
  if (sessionId[0] == '-') return "cannot resume: the session id begins with \"-\"";
  for (unsigned char c : sessionId) {
    bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                   c == '_' || c == '.';
    if (!allowed) return "cannot resume: the session id may hold only letters, digits, \"-\", \"_\" and \".\"";
  }
  return std::nullopt;
}

std::string childPath(const std::string& executable, const std::optional<std::string>& inheritedPath) {
  auto slash = executable.rfind('/');
  std::string directory = slash == std::string::npos ? "." : slash == 0 ? "/" : executable.substr(0, slash);
  return directory + ":/usr/local/bin:/opt/homebrew/bin:" + Paths::expandTilde("~/.local/bin") + ":" +
         (inheritedPath ? *inheritedPath : std::string("/usr/bin:/bin"));
}

std::optional<std::string> runOutcome(int exitStatus, std::string_view standardError) {
  if (exitStatus == 0) return std::nullopt;
  std::string text = Text::trimmed(Text::sanitizeUtf8(standardError));
  if (text.empty()) return "claude exited with status " + std::to_string(exitStatus);
  return Text::suffixCharacters(text, 200);
}

}  // namespace qs::PromptArguments
