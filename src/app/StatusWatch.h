#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <string>

namespace qs {

class AppState;

// Prints a status-bar line to a descriptor whenever the line made from the
// state changes: once both the first session scan and the first usage have
// arrived, then at most once a second, never the same line twice in a row.
// Each line is written whole with its line feed. When the descriptor can no
// longer be written (the bar went away: a broken pipe, a hung-up reader) it
// calls onClosed once and prints nothing more.
class StatusWatch : public QObject {
  Q_OBJECT

 public:
  using Format = std::function<std::string(const AppState&)>;

  StatusWatch(AppState& state, Format format, int fd, std::function<void()> onClosed,
              QObject* parent = nullptr);

  static constexpr int kMinimumIntervalMs = 1000;

 private:
  void changed();
  void print();
  void checkReader();
  bool writeLine(const std::string& line);
  void close();

  AppState& state_;
  Format format_;
  int fd_;
  std::function<void()> onClosed_;
  bool haveSessions_ = false;
  bool haveUsage_ = false;
  bool closed_ = false;
  std::string last_;
  QElapsedTimer sincePrint_;
  QTimer delay_;
  QTimer readerCheck_;
};

// `quillstone --waybar --watch` and `--polybar --watch`: the panel's refresh
// engine without a display or sounds, feeding a StatusWatch on standard
// output. Returns the exit status once the reader has gone (0).
int runStatusWatch(int argc, char** argv, StatusWatch::Format format);

}  // namespace qs
