#include "platform/UsageAPIClient.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

#include "core/UsageAPI.h"
#include "support/TestSupport.h"

namespace qs {
namespace {

using namespace std::chrono_literals;

constexpr Instant kT = 1750000000;
constexpr const char* kToken = "sk-ant-oat01-test-token-7f3a";
constexpr const char* kPath = "/api/oauth/usage";

struct Received {
  std::string method;
  std::string path;
  std::string body;
  httplib::Headers headers;
};

// A real HTTP server on 127.0.0.1 that records every request it is handed.
class TestServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit TestServer(Handler handler, std::unique_ptr<httplib::Server> server = nullptr)
      : server_(server ? std::move(server) : std::make_unique<httplib::Server>()), handler_(std::move(handler)) {
    server_->new_task_queue = [] { return new httplib::ThreadPool(2); };
    // One request per connection: an idle kept-alive client would hold stop() for seconds.
    server_->set_keep_alive_max_count(1);
    auto record = [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> guard(lock_);
        received_.push_back(Received{req.method, req.path, req.body, req.headers});
      }
      handler_(req, res);
    };
    server_->Get(".*", record);
    server_->Post(".*", record);
    server_->Put(".*", record);
    server_->Delete(".*", record);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is only heard once the accept loop runs.
    while (!server_->is_running()) std::this_thread::sleep_for(1ms);
  }
  ~TestServer() {
    server_->stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string url(const std::string& scheme = "http") const {
    return scheme + "://127.0.0.1:" + std::to_string(port_) + kPath;
  }
  std::vector<Received> received() {
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
  }

 private:
  std::unique_ptr<httplib::Server> server_;
  Handler handler_;
  int port_ = 0;
  std::thread thread_;
  std::mutex lock_;
  std::vector<Received> received_;
};

// Listens but never accepts or answers: the kernel completes the handshake and
// keeps what the client sends, which the test reads afterwards.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      throw std::runtime_error("silent server");
    port_ = ntohs(addr.sin_port);
  }
  ~SilentServer() {
    for (int c : clients_) close(c);
    close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + kPath; }

  bool hasPendingConnection() {
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
  }

  // The bytes of the first pending connection (empty when none arrives).
  std::string takeRequest() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) return {};
    int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) return {};
    clients_.push_back(c);
    std::string bytes;
    char buf[4096];
    while (bytes.find("\r\n\r\n") == std::string::npos) {
      pollfd q{c, POLLIN, 0};
      if (poll(&q, 1, 5000) != 1) break;
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      bytes.append(buf, static_cast<std::size_t>(n));
    }
    return bytes;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> clients_;
};

struct Outcome {
  std::optional<OfficialUsage> usage;
  int calls = 0;
  bool onCallingThread = false;
};

class UsageAPIClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeCredentials(std::string(R"({"claudeAiOauth":{"accessToken":")") + kToken +
                     R"(","expiresAt":1760000000000,"refreshToken":"r"}})");
  }

  void writeCredentials(const std::string& json) { test::writeFile(home_ / ".claude/.credentials.json", json); }

  // One fetch through a session of its own; the session is gone (its worker
  // joined) before the outcome is read, so a second completion would show.
  Outcome fetchAt(Instant now, const std::string& url, double timeout = 5) {
    // One endpoint per URL, so a backoff lasts across the fetches of a test.
    if (!endpoint_ || endpoint_->url() != url) endpoint_ = std::make_shared<UsageEndpoint>(url);
    now_ = now;
    auto calls = std::make_shared<std::atomic<int>>(0);
    auto promise = std::make_shared<std::promise<std::pair<std::optional<OfficialUsage>, std::thread::id>>>();
    auto future = promise->get_future();
    {
      HttpSession session;
      UsageAPIClient::fetch(
          timeout, session, endpoint_,
          [calls, promise](std::optional<OfficialUsage> usage) {
            if (calls->fetch_add(1) == 0) promise->set_value({std::move(usage), std::this_thread::get_id()});
          },
          [this] { return now_.load(); });
      // A generous guard only: a hang must fail the test, not stall the run.
      EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    }
    Outcome out;
    out.calls = calls->load();
    if (future.wait_for(0s) == std::future_status::ready) {
      auto [usage, thread] = future.get();
      out.usage = std::move(usage);
      out.onCallingThread = thread == std::this_thread::get_id();
    }
    return out;
  }

  static void expectUsageRequest(const Received& r) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.path, kPath);
    EXPECT_EQ(r.body, "");
    auto one = [&](const char* name) {
      EXPECT_EQ(r.headers.count(name), 1u) << name;
      auto it = r.headers.find(name);
      return it == r.headers.end() ? std::string() : it->second;
    };
    EXPECT_EQ(one("Authorization"), std::string("Bearer ") + kToken);
    EXPECT_EQ(one("anthropic-beta"), "oauth-2025-04-20");
    EXPECT_EQ(one("Content-Type"), "application/json");
  }

  test::TempDir home_;
  test::ScopedEnv homeEnv_{"HOME", home_.path()};
  std::atomic<double> now_{kT};
  std::shared_ptr<UsageEndpoint> endpoint_;
};

TEST_F(UsageAPIClientTest, SuccessfulRepliesInEitherLayout) {
  struct Case {
    const char* name;
    std::string body;
    OfficialUsage expected;
  };
  const std::vector<Case> cases = {
      {"limit list",
       R"({"limits":[{"kind":"session","percent":42,"resets_at":"2025-06-15T15:06:40.123456Z"},)"
       R"({"kind":"weekly_all","percent":7},)"
       R"({"kind":"weekly_scoped","percent":12,"scope":{"model":{"display_name":"Fable"}}}]})",
       OfficialUsage{OfficialUsage::Limit{0.42, kT + 0.123}, OfficialUsage::Limit{0.07, std::nullopt},
                     OfficialUsage::Limit{0.12, std::nullopt}, "Fable", kT + 1}},
      {"fixed windows",
       R"({"five_hour":{"utilization":55.0,"resets_at":"2025-06-15T17:06:40+02:00"},)"
       R"("seven_day":{"utilization":3,"resets_at":null},"seven_day_opus":null})",
       OfficialUsage{OfficialUsage::Limit{0.55, kT}, OfficialUsage::Limit{0.03, std::nullopt}, std::nullopt,
                     std::nullopt, kT + 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer server([&](const httplib::Request&, httplib::Response& res) {
      now_ = kT + 1;  // the reply's arrival is what fetchedAt records
      res.set_content(c.body, "application/json");
    });
    Outcome out = fetchAt(kT, server.url());
    EXPECT_EQ(out.calls, 1);
    EXPECT_FALSE(out.onCallingThread);
    ASSERT_TRUE(out.usage);
    EXPECT_EQ(out.usage->session, c.expected.session);
    EXPECT_EQ(out.usage->weekly, c.expected.weekly);
    EXPECT_EQ(out.usage->scoped, c.expected.scoped);
    EXPECT_EQ(out.usage->scopedLabel, c.expected.scopedLabel);
    EXPECT_EQ(out.usage->fetchedAt, kT + 1);
    auto received = server.received();
    ASSERT_EQ(received.size(), 1u);
    expectUsageRequest(received[0]);
  }
}

TEST_F(UsageAPIClientTest, CredentialsWithoutExpiryStillServe) {
  writeCredentials(std::string(R"({"claudeAiOauth":{"accessToken":")") + kToken + R"("}})");
  TestServer server([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"five_hour":{"utilization":1}})", "application/json");
  });
  Outcome out = fetchAt(kT, server.url());
  ASSERT_TRUE(out.usage);
  ASSERT_EQ(server.received().size(), 1u);
  expectUsageRequest(server.received()[0]);
}

TEST_F(UsageAPIClientTest, UnusableRepliesGiveNothingAndDoNotBlock) {
  struct Case {
    const char* name;
    int status;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"200 garbage", 200, "<html>upstream error</html>"},
      {"200 without figures", 200, R"({"limits":[{"kind":"session","percent":"n/a"}]})"},
      {"200 empty", 200, ""},
      {"500", 500, R"({"five_hour":{"utilization":10}})"},
      {"404", 404, R"({"five_hour":{"utilization":10}})"},
      {"429", 429, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    endpoint_.reset();
    TestServer server([&](const httplib::Request&, httplib::Response& res) {
      res.status = c.status;
      res.set_content(c.body, "application/json");
    });
    Outcome first = fetchAt(kT, server.url());
    EXPECT_EQ(first.calls, 1);
    EXPECT_FALSE(first.usage);
    EXPECT_FALSE(endpoint_->isBlocked(kT));
    // The next fetch asks again at once.
    Outcome second = fetchAt(kT + 1, server.url());
    EXPECT_FALSE(second.onCallingThread);
    EXPECT_EQ(server.received().size(), 2u);
  }
}

TEST_F(UsageAPIClientTest, AuthorisationFailureBlocksForTenMinutes) {
  for (int status : {401, 403}) {
    SCOPED_TRACE(status);
    endpoint_.reset();
    TestServer server([&](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(R"({"five_hour":{"utilization":10}})", "application/json");
    });
    Outcome first = fetchAt(kT, server.url());
    EXPECT_EQ(first.calls, 1);
    EXPECT_FALSE(first.usage);
    ASSERT_EQ(server.received().size(), 1u);

    for (Instant later : {kT + 1, kT + 599.9}) {
      Outcome blocked = fetchAt(later, server.url());
      EXPECT_EQ(blocked.calls, 1);
      EXPECT_TRUE(blocked.onCallingThread);
      EXPECT_FALSE(blocked.usage);
    }
    EXPECT_EQ(server.received().size(), 1u);

    Outcome after = fetchAt(kT + 600, server.url());
    EXPECT_FALSE(after.onCallingThread);
    EXPECT_EQ(server.received().size(), 2u);
  }
}

TEST_F(UsageAPIClientTest, NoRequestWithoutAUsableToken) {
  struct Case {
    const char* name;
    std::optional<std::string> credentials;
  };
  const std::vector<Case> cases = {
      {"missing", std::nullopt},
      {"malformed", R"({"claudeAiOauth":{"accessToken":)"},
      {"expires exactly now", std::string(R"({"claudeAiOauth":{"accessToken":")") + kToken +
                                  R"(","expiresAt":1750000000000}})"},
      {"expired", std::string(R"({"claudeAiOauth":{"accessToken":")") + kToken + R"(","expiresAt":1}})"},
  };
  TestServer server([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"five_hour":{"utilization":1}})", "application/json");
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::remove((home_ / ".claude/.credentials.json").c_str());
    if (c.credentials) writeCredentials(*c.credentials);
    Outcome out = fetchAt(kT, server.url());
    EXPECT_EQ(out.calls, 1);
    EXPECT_TRUE(out.onCallingThread);
    EXPECT_FALSE(out.usage);
  }
  EXPECT_TRUE(server.received().empty());
}

TEST_F(UsageAPIClientTest, TokenThatWouldSplitTheHeaderIsNotSent) {
  writeCredentials(R"({"claudeAiOauth":{"accessToken":"abc\r\nX-Injected: 1"}})");
  TestServer server([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"five_hour":{"utilization":1}})", "application/json");
  });
  Outcome out = fetchAt(kT, server.url());
  EXPECT_EQ(out.calls, 1);
  EXPECT_FALSE(out.usage);
  EXPECT_TRUE(server.received().empty());
}

TEST_F(UsageAPIClientTest, BlockedClientCompletesAtOnce) {
  TestServer server([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"five_hour":{"utilization":1}})", "application/json");
  });
  endpoint_ = std::make_shared<UsageEndpoint>(server.url());
  endpoint_->block(kDistantFuture);
  Outcome out = fetchAt(kT + 1e9, server.url());
  EXPECT_EQ(out.calls, 1);
  EXPECT_TRUE(out.onCallingThread);
  EXPECT_FALSE(out.usage);
  EXPECT_TRUE(server.received().empty());
}

TEST_F(UsageAPIClientTest, ServerThatNeverAnswersTimesOutQuietly) {
  SilentServer server;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  Outcome out = fetchAt(kT, server.url(), 0.5);
  std::string printed = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.calls, 1);
  EXPECT_FALSE(out.onCallingThread);
  EXPECT_FALSE(out.usage);
  EXPECT_EQ(printed, "");
  EXPECT_FALSE(endpoint_->isBlocked(kT));
  // The request did go out: the time-out, not a refused connection, ended it.
  std::string request = server.takeRequest();
  EXPECT_NE(request.find(std::string("GET ") + kPath + " HTTP/1.1\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find(std::string("Authorization: Bearer ") + kToken + "\r\n"), std::string::npos);
}

TEST_F(UsageAPIClientTest, RefusedConnectionGivesNothing) {
  int port;
  {
    TestServer gone([](const httplib::Request&, httplib::Response&) {});
    port = gone.port();
  }
  Outcome out = fetchAt(kT, "http://127.0.0.1:" + std::to_string(port) + kPath);
  EXPECT_EQ(out.calls, 1);
  EXPECT_FALSE(out.usage);
  EXPECT_FALSE(endpoint_->isBlocked(kT));
}

TEST_F(UsageAPIClientTest, RedirectIsNotFollowed) {
  TestServer target([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"five_hour":{"utilization":1}})", "application/json");
  });
  for (int status : {301, 302, 307, 308}) {
    SCOPED_TRACE(status);
    TestServer redirecting([&](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(target.url(), status);
    });
    testing::internal::CaptureStderr();
    Outcome out = fetchAt(kT, redirecting.url());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(out.calls, 1);
    EXPECT_FALSE(out.usage);
    EXPECT_EQ(redirecting.received().size(), 1u);
  }
  EXPECT_TRUE(target.received().empty());
}

TEST_F(UsageAPIClientTest, BodyLargerThanOneMebibyteIsAbandoned) {
  // Valid JSON of exactly `size` bytes carrying one figure.
  auto bodyOf = [](std::size_t size) {
    std::string head = R"({"five_hour":{"utilization":9},"pad":")";
    std::string tail = "\"}";
    return head + std::string(size - head.size() - tail.size(), 'x') + tail;
  };
  struct Case {
    const char* name;
    std::size_t size;
    bool chunked;
    bool usable;
  };
  const std::vector<Case> cases = {
      {"exactly the limit", UsageAPI::kMaxReplyBytes, false, true},
      {"one byte over, with a length", UsageAPI::kMaxReplyBytes + 1, false, false},
      {"far over, chunked", 3 * UsageAPI::kMaxReplyBytes, true, false},
      {"exactly the limit, chunked", UsageAPI::kMaxReplyBytes, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = bodyOf(c.size);
    TestServer server([&](const httplib::Request&, httplib::Response& res) {
      if (!c.chunked) return res.set_content(body, "application/json");
      res.set_chunked_content_provider("application/json", [&body](size_t offset, httplib::DataSink& sink) {
        if (offset >= body.size()) {
          sink.done();
          return true;
        }
        std::size_t n = std::min<std::size_t>(64 * 1024, body.size() - offset);
        return sink.write(body.data() + offset, n);
      });
    });
    Outcome out = fetchAt(kT, server.url());
    EXPECT_EQ(out.calls, 1);
    EXPECT_EQ(out.usage.has_value(), c.usable);
    if (out.usage) { EXPECT_DOUBLE_EQ(out.usage->session->fraction, 0.09); }
  }
}

TEST_F(UsageAPIClientTest, UntrustedCertificateIsRefused) {
  if (!test::haveProgram("openssl")) GTEST_SKIP() << "openssl not installed";
  test::TempDir dir;
  auto made = test::run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                         "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                         "-keyout", dir / "key.pem", "-out", dir / "cert.pem"});
  ASSERT_EQ(made.status, 0) << made.err;
  auto tls = std::make_unique<httplib::SSLServer>((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
  ASSERT_TRUE(tls->is_valid());
  TestServer server(
      [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"five_hour":{"utilization":1}})", "application/json");
      },
      std::move(tls));
  Outcome out = fetchAt(kT, server.url("https"));
  EXPECT_EQ(out.calls, 1);
  EXPECT_FALSE(out.usage);
  EXPECT_TRUE(server.received().empty());
}

TEST(HttpSessionTest, DestroyingTheSessionCompletesPendingRequestsOnce) {
  SilentServer server;
  std::atomic<int> calls{0};
  std::atomic<int> withReply{0};
  {
    HttpSession session;
    for (int i = 0; i < 3; ++i)
      session.get(server.url(), {}, 60, 1024, [&](std::optional<HttpSession::Response> r) {
        ++calls;
        if (r) ++withReply;
      });
  }
  EXPECT_EQ(calls.load(), 3);
  EXPECT_EQ(withReply.load(), 0);
}

TEST(HttpSessionTest, SharedSessionReportsStatusAndBody) {
  TestServer server([&](const httplib::Request& req, httplib::Response& res) {
    res.status = 418;
    res.set_content("teapot " + req.get_header_value("X-Probe"), "text/plain");
  });
  std::promise<std::optional<HttpSession::Response>> promise;
  auto future = promise.get_future();
  HttpSession::shared().get(server.url(), {{"X-Probe", "a b\tc"}}, 5, 1024,
                            [&](std::optional<HttpSession::Response> r) { promise.set_value(std::move(r)); });
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  auto response = future.get();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 418);
  EXPECT_EQ(response->body, "teapot a b\tc");
}

TEST(HttpSessionTest, HeadersGoOutAsGiven) {
  SilentServer server;
  std::promise<bool> done;
  HttpSession session;
  session.get(server.url(), {{"X-Empty", ""}, {"X-One", "1"}}, 0.3, 1024,
              [&](std::optional<HttpSession::Response> r) { done.set_value(r.has_value()); });
  auto future = done.get_future();
  ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(future.get());
  std::string request = server.takeRequest();
  EXPECT_NE(request.find("\r\nX-Empty:\r\n"), std::string::npos) << request;
  EXPECT_NE(request.find("\r\nX-One: 1\r\n"), std::string::npos) << request;
}

TEST(HttpSessionTest, UnfitHeadersAreNotSent) {
  SilentServer server;
  for (HttpSession::Header header : std::vector<HttpSession::Header>{
           {"X-Bad", "a\nb"}, {"X-Bad", std::string("a\0b", 3)}, {"Bad Name", "v"}, {"", "v"}, {"X:Y", "v"}}) {
    SCOPED_TRACE(header.first);
    std::promise<bool> done;
    auto future = done.get_future();
    HttpSession session;
    session.get(server.url(), {header}, 0.3, 1024,
                [&](std::optional<HttpSession::Response> r) { done.set_value(r.has_value()); });
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(future.get());
  }
  EXPECT_FALSE(server.hasPendingConnection());
}

}  // namespace
}  // namespace qs
