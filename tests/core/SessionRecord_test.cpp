#include "core/SessionRecord.h"

#include <gtest/gtest.h>

namespace qs {
namespace {

TEST(SessionRecord, ParsesWhatTheHookWritesAndRefusesTheRest) {
  const std::string full =
      R"({"session_id":"2926b2c6","transcript_path":"/h/.claude/projects/-w/2926b2c6.jsonl","cwd":"/w",)"
      R"("pid":4321,"start_time":18446744073709551615,"source":"clear"})";
  auto record = SessionRecord::parse(full);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->sessionId, "2926b2c6");
  EXPECT_EQ(record->transcriptPath, "/h/.claude/projects/-w/2926b2c6.jsonl");
  EXPECT_EQ(record->cwd, "/w");
  EXPECT_EQ(record->pid, 4321);
  EXPECT_EQ(record->startTime, 18446744073709551615ull);
  EXPECT_EQ(record->source, "clear");

  auto bare = SessionRecord::parse(R"({"session_id":"s","transcript_path":"","pid":1,"start_time":0})");
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->cwd);
  EXPECT_FALSE(bare->source);

  const char* refused[] = {
      "",
      "[]",
      R"({"transcript_path":"t","pid":1,"start_time":1})",
      R"({"session_id":"","transcript_path":"t","pid":1,"start_time":1})",
      R"({"session_id":"s","pid":1,"start_time":1})",
      R"({"session_id":"s","transcript_path":"t","start_time":1})",
      R"({"session_id":"s","transcript_path":"t","pid":0,"start_time":1})",
      R"({"session_id":"s","transcript_path":"t","pid":-3,"start_time":1})",
      R"({"session_id":"s","transcript_path":"t","pid":4294967297,"start_time":1})",
      R"({"session_id":"s","transcript_path":"t","pid":"12","start_time":1})",
      R"({"session_id":"s","transcript_path":"t","pid":1})",
      R"({"session_id":"s","transcript_path":"t","pid":1,"start_time":-1})",
      R"({"session_id":"s","transcript_path":"t","pid":1,"start_time":1.5})",
      R"({"session_id":"s","transcript_path":"t","pid":1,"start_time":1)",
  };
  for (const char* text : refused) EXPECT_FALSE(SessionRecord::parse(text)) << text;
}

}  // namespace
}  // namespace qs
