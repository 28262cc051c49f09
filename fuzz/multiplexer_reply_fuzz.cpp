// What tmux, GNU screen and Konsole hand us: the socket table a tmux server
// is found in, the TMUX and STY values, and Konsole's bus names and paths.
// Lines of the input go to each reader in turn.
#include "FuzzSupport.h"
#include "platform/linux/Konsole.h"
#include "platform/linux/Screen.h"
#include "platform/linux/Tmux.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qs;
  const std::string input(fuzz::text(data, size));
  for (const std::string& path : Tmux::listeningPathsFromTable(input, {1, 2, 3, 12345, 18446744073709551615ull}))
    fuzz::require(!path.empty() && path[0] == '/', "only absolute socket paths");
  std::size_t pos = 0;
  std::vector<std::string> lines;
  while (pos <= input.size()) {
    std::size_t end = input.find('\n', pos);
    if (end == std::string::npos) end = input.size();
    lines.push_back(input.substr(pos, end - pos));
    pos = end + 1;
  }
  for (const std::string& line : lines) {
    if (auto socket = Tmux::socketOfTmuxValue(line)) fuzz::require(socket->starts_with("/"), "an absolute socket");
    if (auto server = Screen::serverOfSession(line)) fuzz::require(*server >= 0, "a screen pid is never negative");
    Konsole::plausible(line, line);
  }
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) Konsole::plausible(lines[i], lines[i + 1]);
  return 0;
}
