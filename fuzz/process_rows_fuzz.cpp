// Rows of the process table as ps prints them, and their elapsed times.
#include "FuzzSupport.h"
#include "core/ProcessScanner.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qs;
  const std::string_view input = fuzz::text(data, size);
  std::vector<PsRow> rows;
  for (std::size_t pos = 0; pos < input.size();) {
    std::size_t end = input.find('\n', pos);
    if (end == std::string_view::npos) end = input.size();
    if (auto row = ProcessScanner::parseRow(input.substr(pos, end - pos))) rows.push_back(*row);
    ProcessScanner::etimeSeconds(input.substr(pos, end - pos));
    ProcessScanner::prettyElapsed(input.substr(pos, end - pos));
    pos = end + 1;
  }
  auto table = ProcessScanner::tableByPid(rows);
  for (const PsRow& row : rows) ProcessScanner::terminalAncestor(row.pid, table, 64);
  return 0;
}
