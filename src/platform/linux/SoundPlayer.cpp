#include "platform/SoundPlayer.h"

#include <canberra.h>

#include <charconv>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace qs {

namespace {

constexpr double kThrottle = 2.0;

// The alert names map onto freedesktop sound-theme event ids.
const char* eventId(const std::string& name) {
  if (name == "Glass") return "complete";
  if (name == "Ping") return "message-new-instant";
  if (name == "Submarine") return "dialog-warning";
  return nullptr;
}

// canberra.volume is in dB; to_chars keeps the text free of the locale's
// decimal comma, which canberra would misread.
std::string decibels(float volume) {
  double v = std::min(1.0, static_cast<double>(volume));
  char buf[32];
  auto result = std::to_chars(buf, buf + sizeof buf, 20.0 * std::log10(v), std::chars_format::fixed, 2);
  return std::string(buf, result.ptr);
}

}  // namespace

// One thread owns the ca_context: connecting to the sound server may take a
// while, and the main thread must never wait for it.
struct SoundPlayer::Backend {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::pair<std::string, float>> queue;
  bool stopping = false;
  std::thread thread;

  Backend() : thread([this] { run(); }) {}

  // Plays what is already queued (a few names at most), then stops.
  ~Backend() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    wake.notify_one();
    thread.join();
  }

  void post(const std::string& name, float volume) {
    {
      std::lock_guard lock(mutex);
      // A stuck sound server must not let names pile up without bound.
      if (queue.size() >= 16) return;
      queue.emplace_back(name, volume);
    }
    wake.notify_one();
  }

  void run() {
    ca_context* context = nullptr;
    std::uint32_t nextId = 1;
    for (;;) {
      std::pair<std::string, float> item;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return stopping || !queue.empty(); });
        if (queue.empty()) break;
        item = std::move(queue.front());
        queue.pop_front();
      }
      const char* id = eventId(item.first);
      if (!id || !(item.second > 0.0f)) continue;
      if (!context) {
        if (ca_context_create(&context) != CA_SUCCESS) {
          context = nullptr;
          continue;
        }
        ca_context_change_props(context, CA_PROP_APPLICATION_NAME, "Quillstone", CA_PROP_APPLICATION_ID,
                                "quillstone", nullptr);
      }
      std::string volume = decibels(item.second);
      // Failures (no server, no theme sound) are silent by design.
      ca_context_play(context, nextId++, CA_PROP_EVENT_ID, id, CA_PROP_CANBERRA_VOLUME, volume.c_str(),
                      CA_PROP_MEDIA_ROLE, "event", nullptr);
    }
    if (context) ca_context_destroy(context);
  }
};

SoundPlayer::SoundPlayer(ClockFunction clock, Sink sink) : clock_(std::move(clock)), sink_(std::move(sink)) {
  if (!clock_) clock_ = currentInstant;
}

SoundPlayer::~SoundPlayer() = default;

SoundPlayer& SoundPlayer::shared() {
  // Never destroyed: the sound thread may be inside the sound server's
  // client library when the process exits.
  static SoundPlayer* player = new SoundPlayer();
  return *player;
}

void SoundPlayer::play(const std::string& name, float volume) {
  Instant now = clock_();
  if (auto it = lastPlayed_.find(name); it != lastPlayed_.end() && now - it->second < kThrottle) return;
  // Recorded before the lookup, so an unknown name is throttled alike.
  lastPlayed_[name] = now;
  if (sink_) {
    sink_(name, volume);
    return;
  }
  if (!eventId(name)) return;
  if (!backend_) backend_ = std::make_unique<Backend>();
  backend_->post(name, volume);
}

}  // namespace qs
