// The transcript tail reader: lines in memory, and the same bytes as a file.
#include "FuzzSupport.h"
#include "core/TranscriptParser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qs;
  const std::string_view input = fuzz::text(data, size);
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos <= input.size();) {
    std::size_t end = input.find('\n', pos);
    if (end == std::string_view::npos) end = input.size();
    lines.push_back(input.substr(pos, end - pos));
    pos = end + 1;
  }
  ParsedTail fromLines = TranscriptParser::parseLines(lines);
  fuzz::require(fromLines.events.size() <= TranscriptParser::kMaxEvents, "at most 12 events");
  for (const LogEvent& event : fromLines.events) TranscriptParser::activityLine(event);

  const std::string path = fuzz::scratchDirectory() + "/t.jsonl";
  fuzz::writeFile(path, input);
  TranscriptParser::parseTail(path);
  return 0;
}
