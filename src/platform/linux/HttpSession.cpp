#include "platform/HttpSession.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>

namespace qs {

namespace {

struct Request {
  std::string url;
  std::vector<HttpSession::Header> headers;
  double timeoutSeconds = 0;
  std::size_t maxBody = 0;
  HttpSession::Completion completion;
};

struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::string body;
  std::size_t maxBody = 0;
  HttpSession::Completion completion;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headerList) curl_slist_free_all(headerList);
  }
};

bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kOthers = "!#$%&'*+-.^_`|~";
  return kOthers.find(c) != std::string_view::npos;
}

// A value with a line break would let its text start a header (or a request) of its own.
bool isFitHeader(const HttpSession::Header& header) {
  const auto& [name, value] = header;
  if (name.empty() || !std::all_of(name.begin(), name.end(), isTokenChar)) return false;
  return std::none_of(value.begin(), value.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t') || u == 0x7f;
  });
}

size_t writeBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t n = size * count;
  // Returning less than given aborts the transfer (CURLE_WRITE_ERROR).
  if (transfer->body.size() + n > transfer->maxBody) return 0;
  transfer->body.append(data, n);
  return n;
}

void complete(const HttpSession::Completion& completion, std::optional<HttpSession::Response> response) {
  if (!completion) return;
  try {
    completion(std::move(response));
  } catch (...) {
    // A throwing completion must not take the worker (and every later request) down.
  }
}

// The transfer without its completion, or none when the request cannot be sent.
std::unique_ptr<Transfer> makeTransfer(const Request& request) {
  if (!std::all_of(request.headers.begin(), request.headers.end(), isFitHeader)) return nullptr;
  auto t = std::make_unique<Transfer>();
  t->maxBody = request.maxBody;
  t->easy = curl_easy_init();
  if (!t->easy) return nullptr;
  for (const auto& [name, value] : request.headers) {
    // "Name;" is libcurl's way to send an empty value ("Name:" would remove the header).
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(t->headerList, line.c_str());
    if (!next) return nullptr;
    t->headerList = next;
  }
  long timeoutMs = std::max(1L, std::lround(std::clamp(request.timeoutSeconds, 0.0, 86400.0) * 1000));
  CURL* e = t->easy;
  bool ok = curl_easy_setopt(e, CURLOPT_URL, request.url.c_str()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headerList) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_VERBOSE, 0L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_NOPROGRESS, 1L) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errorBuffer) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, writeBody) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_WRITEDATA, t.get()) == CURLE_OK &&
            curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request.maxBody)) == CURLE_OK;
  if (!ok) return nullptr;
  return t;
}

}  // namespace

struct HttpSession::Impl {
  std::mutex lock;
  std::condition_variable wake;  // only waited on without a multi handle
  std::deque<Request> queue;
  bool stopping = false;
  CURLM* multi = nullptr;
  std::thread worker;

  void run();
};

HttpSession::HttpSession() : impl_(std::make_unique<Impl>()) {
  static std::once_flag globalInit;
  std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  impl_->multi = curl_multi_init();
  impl_->worker = std::thread([impl = impl_.get()] { impl->run(); });
}

HttpSession::~HttpSession() {
  {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->stopping = true;
  }
  impl_->wake.notify_all();
  if (impl_->multi) curl_multi_wakeup(impl_->multi);
  if (impl_->worker.joinable()) impl_->worker.join();
  if (impl_->multi) curl_multi_cleanup(impl_->multi);
}

HttpSession& HttpSession::shared() {
  static HttpSession session;
  return session;
}

void HttpSession::get(const std::string& url, const std::vector<Header>& headers, double timeoutSeconds,
                      std::size_t maxBody, Completion completion) {
  {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->queue.push_back(Request{url, headers, timeoutSeconds, maxBody, std::move(completion)});
  }
  impl_->wake.notify_all();
  if (impl_->multi) curl_multi_wakeup(impl_->multi);
}

void HttpSession::Impl::run() {
  std::list<std::unique_ptr<Transfer>> active;
  for (;;) {
    std::deque<Request> incoming;
    bool stop;
    {
      std::unique_lock<std::mutex> guard(lock);
      // Without a multi handle nothing can be sent: sleep until a request or the stop.
      if (!multi) wake.wait(guard, [&] { return stopping || !queue.empty(); });
      incoming.swap(queue);
      stop = stopping;
    }
    if (stop || !multi) {
      for (auto& request : incoming) complete(request.completion, std::nullopt);
      if (stop) break;
      continue;
    }
    for (auto& request : incoming) {
      auto transfer = makeTransfer(request);
      if (!transfer || curl_multi_add_handle(multi, transfer->easy) != CURLM_OK) {
        complete(request.completion, std::nullopt);
        continue;
      }
      transfer->completion = std::move(request.completion);
      active.push_back(std::move(transfer));
    }

    int running = 0;
    curl_multi_perform(multi, &running);
    int pending = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &pending)) {
      if (message->msg != CURLMSG_DONE) continue;
      CURL* easy = message->easy_handle;
      CURLcode result = message->data.result;
      auto it = std::find_if(active.begin(), active.end(), [&](const auto& t) { return t->easy == easy; });
      if (it == active.end()) continue;
      std::unique_ptr<Transfer> transfer = std::move(*it);
      active.erase(it);
      curl_multi_remove_handle(multi, easy);
      std::optional<Response> response;
      long status = 0;
      if (result == CURLE_OK && curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
          status > 0)
        response = Response{status, std::move(transfer->body)};
      complete(transfer->completion, std::move(response));
    }
    // libcurl shortens the wait to its own next deadline; new requests and the stop wake it.
    curl_multi_poll(multi, nullptr, 0, active.empty() ? 60000 : 1000, nullptr);
  }
  for (auto& transfer : active) {
    curl_multi_remove_handle(multi, transfer->easy);
    complete(transfer->completion, std::nullopt);
  }
}

}  // namespace qs
