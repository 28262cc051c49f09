#include "support/cli/MessagesApi.h"

#include <httplib.h>

#include <nlohmann/json.hpp>
#include <chrono>
#include <regex>

namespace qs::test {

namespace {

using Json = nlohmann::json;

std::string event(const std::string& name, const Json& data) { return "event: " + name + "\ndata: " + data.dump() + "\n\n"; }

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

}  // namespace

MessagesApi::MessagesApi(std::vector<Step> script) : script_(std::move(script)), server_(std::make_unique<httplib::Server>()) {
  auto handler = [this](const httplib::Request& request, httplib::Response& response) {
    if (request.path.find("count_tokens") != std::string::npos) {
      response.set_content(R"({"input_tokens":12})", "application/json");
      return;
    }
    bool stream = false;
    const std::string body = reply(request.body, stream);
    response.set_content(body, stream ? "text/event-stream" : "application/json");
  };
  server_->Post(R"(/v1/messages.*)", handler);
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

MessagesApi::~MessagesApi() {
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string MessagesApi::reply(const std::string& raw, bool& stream) {
  Json body = Json::parse(raw, nullptr, false);
  if (!body.is_object()) return R"({"type":"error","error":{"type":"invalid_request_error","message":"bad json"}})";
  stream = body.value("stream", false);
  const bool tools = body.contains("tools") && body["tools"].is_array() && !body["tools"].empty();
  int results = 0;
  if (body.contains("messages") && body["messages"].is_array())
    for (const auto& m : body["messages"])
      if (m.is_object() && m.value("role", "") == "user" && m.contains("content") && m["content"].is_array())
        for (const auto& block : m["content"])
          if (block.is_object() && block.value("type", "") == "tool_result") ++results;

  Json blocks = Json::array();
  std::string stop = "end_turn";
  if (tools) {
    ++turns_;
    if (results < static_cast<int>(script_.size())) {
      const Step& step = script_[static_cast<std::size_t>(results)];
      std::smatch found;
      std::string input = step.input;
      if (std::regex_search(raw, found, std::regex(R"((/[^"\s\\]*?/\.claude/plans/[A-Za-z0-9_.-]+\.md))")))
        input = replaceAll(input, "$PLANFILE", found[1].str());
      if (std::regex_search(raw, found, std::regex(R"(Primary working directory: ([^\\"]+))")))
        input = replaceAll(input, "$CWD", found[1].str());
      blocks.push_back({{"type", "tool_use"}, {"id", "toolu_" + std::to_string(results)}, {"name", step.tool},
                        {"input", Json::parse(input)}});
      stop = "tool_use";
    }
  }
  if (blocks.empty()) blocks.push_back({{"type", "text"}, {"text", tools ? "All done." : "A test session"}});
  const std::string model = body.value("model", "claude-test");
  const std::string id = "msg_" + std::to_string(results) + "_" + std::to_string(turns_.load());
  if (!stream) {
    Json message = {{"id", id},         {"type", "message"},      {"role", "assistant"}, {"model", model},
                    {"content", blocks}, {"stop_reason", stop},   {"stop_sequence", nullptr},
                    {"usage", {{"input_tokens", 10}, {"output_tokens", 5}}}};
    return message.dump();
  }
  std::string out = event("message_start", {{"type", "message_start"},
                                            {"message",
                                             {{"id", id},
                                              {"type", "message"},
                                              {"role", "assistant"},
                                              {"model", model},
                                              {"content", Json::array()},
                                              {"stop_reason", nullptr},
                                              {"stop_sequence", nullptr},
                                              {"usage", {{"input_tokens", 10}, {"output_tokens", 1}}}}}});
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    const Json& b = blocks[i];
    if (b["type"] == "text") {
      out += event("content_block_start", {{"type", "content_block_start"}, {"index", i}, {"content_block", {{"type", "text"}, {"text", ""}}}});
      out += event("content_block_delta", {{"type", "content_block_delta"}, {"index", i}, {"delta", {{"type", "text_delta"}, {"text", b["text"]}}}});
    } else {
      out += event("content_block_start",
                   {{"type", "content_block_start"},
                    {"index", i},
                    {"content_block", {{"type", "tool_use"}, {"id", b["id"]}, {"name", b["name"]}, {"input", Json::object()}}}});
      out += event("content_block_delta", {{"type", "content_block_delta"},
                                           {"index", i},
                                           {"delta", {{"type", "input_json_delta"}, {"partial_json", b["input"].dump()}}}});
    }
    out += event("content_block_stop", {{"type", "content_block_stop"}, {"index", i}});
  }
  out += event("message_delta", {{"type", "message_delta"},
                                 {"delta", {{"stop_reason", stop}, {"stop_sequence", nullptr}}},
                                 {"usage", {{"output_tokens", 5}}}});
  out += event("message_stop", {{"type", "message_stop"}});
  return out;
}

}  // namespace qs::test
