#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class Server;
}

namespace qs::test {

// A stand-in for the Messages API on 127.0.0.1, enough for the real Claude Code
// CLI to run offline: each conversation plays the same script of tool calls,
// one per turn (the step is the number of tool results the conversation holds
// so far), then ends with a short text. Replies stream as server-sent events
// when asked to. Requests without tools (titles, summaries) get plain text.
// In a step's input, "$PLANFILE" becomes the plan file the CLI names in its
// request and "$CWD" the working directory it names. Stops on destruction.
class MessagesApi {
 public:
  struct Step {
    std::string tool;   // e.g. "Bash"
    std::string input;  // the input object as JSON text
  };
  explicit MessagesApi(std::vector<Step> script);
  ~MessagesApi();
  MessagesApi(const MessagesApi&) = delete;
  MessagesApi& operator=(const MessagesApi&) = delete;

  int port() const { return port_; }
  std::string baseUrl() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // How many requests with tools arrived.
  int turns() const { return turns_.load(); }

 private:
  std::string reply(const std::string& body, bool& stream);

  std::vector<Step> script_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<int> turns_{0};
};

}  // namespace qs::test
