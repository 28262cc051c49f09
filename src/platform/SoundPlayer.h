#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/Clock.h"

namespace qs {

// Named alert sounds, each throttled to once per 2 s. Main thread only.
// The sink plays a name; the default one hands it to libcanberra on a
// sound thread of its own, so play() never blocks.
class SoundPlayer {
 public:
  using Sink = std::function<void(const std::string& name, float volume)>;

  explicit SoundPlayer(ClockFunction clock = currentInstant, Sink sink = {});
  ~SoundPlayer();

  static SoundPlayer& shared();

  void play(const std::string& name, float volume);

 private:
  std::map<std::string, Instant> lastPlayed_;
  ClockFunction clock_;
  Sink sink_;
  struct Backend;
  std::unique_ptr<Backend> backend_;
};

}  // namespace qs
