#include "core/AnswerProtocol.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

using Kind = AnswerProtocol::PanelMessage::Kind;

TEST(AnswerProtocol, ARequestLineCarriesTheEventAndThePid) {
  auto line = AnswerProtocol::requestLine(R"({ "hook_event_name" : "PermissionRequest", "n": 1 })", 4242);
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, R"({"type":"request","pid":4242,"event":{"hook_event_name":"PermissionRequest","n":1}})" "\n");
  auto back = AnswerProtocol::parseRequest(*line);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->event, R"({"hook_event_name":"PermissionRequest","n":1})");
  EXPECT_EQ(back->claudePid, 4242);
  EXPECT_FALSE(AnswerProtocol::requestLine("[1,2]", 1));
  EXPECT_FALSE(AnswerProtocol::requestLine("{", 1));
  for (const char* bad : {R"({"type":"ack"})", R"({"type":"request","event":[]})", "nonsense", ""})
    EXPECT_FALSE(AnswerProtocol::parseRequest(bad)) << bad;
  // A pid out of range is no pid.
  EXPECT_EQ(AnswerProtocol::parseRequest(R"({"type":"request","pid":-3,"event":{}})")->claudePid, 0);
}

// The hook prints only a decision it understands; anything else means "print nothing".
TEST(AnswerProtocol, TheHookTakesOnlyAllowOrDeny) {
  struct Case {
    std::string line;
    Kind kind;
    std::string output;
  } cases[] = {
      {AnswerProtocol::ackLine(), Kind::ack, ""},
      {AnswerProtocol::withdrawLine(), Kind::withdraw, ""},
      {AnswerProtocol::decisionLine(R"({"behavior":"deny","message":"no"})"), Kind::decision,
       R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"deny","message":"no"}}})" "\n"},
      {AnswerProtocol::decisionLine(R"({"behavior":"allow","updatedInput":{"a":1}})"), Kind::decision,
       R"({"hookSpecificOutput":{"hookEventName":"PermissionRequest","decision":{"behavior":"allow","updatedInput":{"a":1}}}})" "\n"},
      {AnswerProtocol::decisionLine(R"({"behavior":"ask"})"), Kind::invalid, ""},
      {AnswerProtocol::decisionLine(R"("allow")"), Kind::invalid, ""},
      {R"({"type":"decision"})", Kind::invalid, ""},
      {R"({"type":"something"})", Kind::invalid, ""},
      {"garbage", Kind::invalid, ""},
  };
  for (const Case& c : cases) {
    auto message = AnswerProtocol::parsePanelLine(c.line);
    EXPECT_EQ(message.kind, c.kind) << c.line;
    EXPECT_EQ(message.hookOutput, c.output) << c.line;
  }
}

}  // namespace
}  // namespace qs

namespace qs {
namespace {

TEST(AnswerProtocol, TheListOfWaitingRequestsGoesBothWays) {
  EXPECT_TRUE(AnswerProtocol::isListRequest(AnswerProtocol::listLine()));
  EXPECT_FALSE(AnswerProtocol::isListRequest(AnswerProtocol::ackLine()));
  const std::vector<AnswerProtocol::Pending> pending = {{"hook-1", "s1", "Bash", 1800000000.5},
                                                        {"hook-2", "s\"2", "Edit", 1800000001}};
  EXPECT_EQ(AnswerProtocol::parsePending(AnswerProtocol::pendingLine(pending)), pending);
  EXPECT_EQ(AnswerProtocol::parsePending(AnswerProtocol::pendingLine({})), std::vector<AnswerProtocol::Pending>{});
  EXPECT_FALSE(AnswerProtocol::parsePending(AnswerProtocol::ackLine()));
  // Entries without an id or a session are left out.
  EXPECT_EQ(AnswerProtocol::parsePending(R"({"type":"pending","requests":[{"id":"x"},7]})")->size(), 0u);
}

}  // namespace
}  // namespace qs
