#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qs {

// HTTP GET requests run on a worker thread of the session's own (libcurl).
// Redirects are never followed, TLS peers are always verified, only http and
// https are spoken, and nothing is ever printed.
class HttpSession {
 public:
  struct Response {
    long status = 0;
    std::string body;
  };
  using Header = std::pair<std::string, std::string>;
  using Completion = std::function<void(std::optional<Response>)>;

  HttpSession();
  // Abandons requests still running or queued (each completes with nothing) and stops the worker.
  ~HttpSession();
  HttpSession(const HttpSession&) = delete;
  HttpSession& operator=(const HttpSession&) = delete;

  static HttpSession& shared();

  // Completes exactly once, on the worker thread: with the status and body of
  // the reply, or with nothing when no reply arrived within `timeoutSeconds`
  // (the whole request), the body grew beyond `maxBody` bytes, or a header
  // name or value was unfit to send (line breaks, NUL, a malformed name).
  void get(const std::string& url, const std::vector<Header>& headers, double timeoutSeconds,
           std::size_t maxBody, Completion completion);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qs
