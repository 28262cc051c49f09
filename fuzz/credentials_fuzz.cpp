// Claude Code's credentials file, read from a scratch home.
#include "FuzzSupport.h"
#include "core/UsageAPI.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qs;
  static const bool homeSet = [] {
    const std::string home = fuzz::scratchDirectory() + "/home";
    fuzz::makeDirectory(home);
    fuzz::makeDirectory(home + "/.claude");
    return setenv("HOME", home.c_str(), 1) == 0;
  }();
  fuzz::require(homeSet, "scratch home");
  fuzz::writeFile(std::string(std::getenv("HOME")) + "/.claude/.credentials.json", fuzz::text(data, size));
  if (auto token = UsageAPI::accessToken(1'767'225'600)) fuzz::require(!token->empty(), "a token is never empty");
  return 0;
}
