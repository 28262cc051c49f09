// The hook's standard input, and the inbox text made from it.
#include <simdjson.h>

#include "FuzzSupport.h"
#include "core/NotificationWatcher.h"
#include "hook/HookNotify.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qs;
  auto request = HookNotify::permissionRequest(fuzz::text(data, size));
  if (!request) return 0;
  fuzz::require(!request->sessionId.empty(), "a request has a session");
  auto text = HookNotify::inboxText(*request);
  if (!text) return 0;
  fuzz::require(text->size() <= NotificationWatcher::kMaxRequestBytes, "inbox text within the limit");
  simdjson::dom::parser parser;
  simdjson::dom::object object;
  fuzz::require(!parser.parse(*text).get_object().get(object), "inbox text is a JSON object");
  return 0;
}
