#include "platform/SoundPlayer.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "support/TestSupport.h"

namespace qs {
namespace {

struct Recorder {
  Instant now = 1000.0;
  std::vector<std::pair<std::string, float>> played;

  SoundPlayer player() {
    return SoundPlayer([this] { return now; },
                       [this](const std::string& name, float volume) { played.emplace_back(name, volume); });
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& p : played) out.push_back(p.first);
    return out;
  }
};

TEST(SoundPlayerTest, SameNameIsThrottledFromTheLastSoundingCall) {
  Recorder r;
  SoundPlayer player = r.player();
  struct Step {
    double at;
    bool sounds;
  } steps[] = {{0.0, true}, {1.0, false}, {1.99, false}, {2.5, true}, {4.49, false}, {4.5, true}};
  for (const auto& s : steps) {
    std::size_t before = r.played.size();
    r.now = 1000.0 + s.at;
    player.play("Ping", 0.35f);
    EXPECT_EQ(r.played.size() - before, s.sounds ? 1u : 0u) << "at +" << s.at;
  }
  ASSERT_FALSE(r.played.empty());
  EXPECT_EQ(r.played[0].second, 0.35f);
}

TEST(SoundPlayerTest, ThrottleIsPerName) {
  Recorder r;
  SoundPlayer player = r.player();
  player.play("Glass", 0.35f);
  player.play("Ping", 0.35f);
  player.play("Glass", 0.35f);
  r.now += 0.5;
  player.play("Submarine", 0.35f);
  EXPECT_EQ(r.names(), (std::vector<std::string>{"Glass", "Ping", "Submarine"}));
}

TEST(SoundPlayerTest, UnknownNameIsThrottledAlike) {
  Recorder r;
  SoundPlayer player = r.player();
  player.play("Nonexistent", 0.35f);
  r.now += 1.0;
  player.play("Nonexistent", 0.35f);
  r.now += 1.5;
  player.play("Nonexistent", 0.35f);
  // The sink stands for the lookup: it sees the name exactly when the throttle lets it pass.
  EXPECT_EQ(r.names(), (std::vector<std::string>{"Nonexistent", "Nonexistent"}));
}

// The real backend with no sound server: silent, and neither play() nor
// destruction hangs. Autospawning a sound server is turned off so the test
// leaves no daemon behind.
TEST(SoundPlayerTest, CanberraWithoutSoundServerIsSilent) {
  test::TempDir tmp;
  test::writeFile(tmp / "client.conf", "autospawn = no\n");
  test::ScopedEnv config("PULSE_CLIENTCONFIG", tmp / "client.conf");
  test::ScopedEnv server("PULSE_SERVER", "unix:" + (tmp / "no-such-socket"));
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", tmp.path());
  {
    SoundPlayer player;
    for (const char* name : {"Glass", "Ping", "Submarine", "Unknown"}) player.play(name, 0.35f);
    player.play("Glass", 0.0f);
  }
  SoundPlayer& shared = SoundPlayer::shared();
  EXPECT_EQ(&shared, &SoundPlayer::shared());
  shared.play("Ping", 1.0f);
}

}  // namespace
}  // namespace qs
