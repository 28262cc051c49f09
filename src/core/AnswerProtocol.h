#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The lines `quillstone-hook` and the panel exchange on the answer socket,
// one JSON object per line:
//   hook  -> panel  {"type":"request","pid":<claude pid>,"event":<hook event>}
//   panel -> hook   {"type":"ack"}             the panel shows the request
//   panel -> hook   {"type":"decision","decision":{"behavior":"allow"|"deny",…}}
//   panel -> hook   {"type":"withdraw"}        settled elsewhere: print nothing
// A closed connection without a decision also means "print nothing": the
// terminal's dialog stays, and nothing is ever guessed. A one-shot report asks
// which requests wait, on a connection of its own:
//   report -> panel {"type":"list"}
//   panel -> report {"type":"pending","requests":[{"id":…,"sessionId":…,"tool":…,"receivedAt":…},…]}
namespace qs::AnswerProtocol {

// The longest line either side reads; a longer one ends the connection.
inline constexpr std::size_t kMaxLineBytes = (1 << 20) + 4096;

// The hook's request line for an event text (any JSON object); none when the
// text is no JSON object. Invalid UTF-8 reads as U+FFFD.
std::optional<std::string> requestLine(std::string_view eventJson, std::int32_t claudePid);

struct Request {
  std::string event;  // the hook event, minified
  std::int32_t claudePid = 0;
};
// The panel's reading of a request line (line feed optional); none when it is
// not one.
std::optional<Request> parseRequest(std::string_view line);

std::string ackLine();
std::string withdrawLine();
// `decision` is one of HookDecision's objects.
std::string decisionLine(const std::string& decision);

// A request that a hook holds open, as the panel lists it.
struct Pending {
  std::string id;
  std::string sessionId;
  std::string tool;
  double receivedAt = 0;  // seconds since 1970
  bool operator==(const Pending&) const = default;
};
std::string listLine();
bool isListRequest(std::string_view line);
std::string pendingLine(const std::vector<Pending>& pending);
// None when the line is no pending list.
std::optional<std::vector<Pending>> parsePending(std::string_view line);

struct PanelMessage {
  enum class Kind { ack, decision, withdraw, invalid };
  Kind kind = Kind::invalid;
  std::string hookOutput;  // for a decision: what the hook prints, one line
};
// The hook's reading of a panel line. A decision whose behavior is neither
// "allow" nor "deny" is invalid, and so is anything else unknown.
PanelMessage parsePanelLine(std::string_view line);

}  // namespace qs::AnswerProtocol
