// The usage reader: a transcript read whole, and read again in two appends
// with a small chunk size, must give the same samples.
#include <fcntl.h>
#include <sys/stat.h>

#include "FuzzSupport.h"
#include "core/UsageCalculator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qs;
  if (size < 2) return 0;
  const std::size_t chunk = 1 + data[0] % 64;
  const std::size_t split = data[1] % (size - 1);
  const std::string_view input = fuzz::text(data + 2, size - 2);

  const std::string root = fuzz::scratchDirectory() + "/projects";
  fuzz::makeDirectory(root);
  fuzz::makeDirectory(root + "/p");
  const std::string path = root + "/p/a.jsonl";
  Settings settings;
  settings.claudeRoot = root;
  // Transcripts of the fuzzer's corpus are dated near this instant.
  const Instant now = 1'767'225'600;  // 2026-01-01
  const std::string tree = root + "/p/a.jsonl";

  UsageCalculator::Options options;
  fuzz::writeFile(path, input);
  const time_t written = static_cast<time_t>(now) - 10;
  struct timespec times[2] = {{written, 0}, {written, 0}};
  utimensat(AT_FDCWD, path.c_str(), times, 0);
  UsageCalculator whole(options);
  const UsageSnapshot once = whole.compute(settings, now);

  options.readChunk = chunk;
  UsageCalculator parts(options);
  fuzz::writeFile(path, input.substr(0, split));
  utimensat(AT_FDCWD, path.c_str(), times, 0);
  parts.compute(settings, now);
  fuzz::writeFile(path, input.substr(split), "ab");
  utimensat(AT_FDCWD, path.c_str(), times, 0);
  const UsageSnapshot twice = parts.compute(settings, now);
  fuzz::require(whole.samples(settings, now) == parts.samples(settings, now), "same samples in parts");
  fuzz::require(once.weekly.weightedTokens == twice.weekly.weightedTokens, "same weekly total in parts");
  return 0;
}
