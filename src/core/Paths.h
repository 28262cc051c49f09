#pragma once

#include <string>

namespace qs::Paths {

// $HOME when set and non-empty, else the passwd entry of the real uid.
std::string homeDirectory();

// $XDG_CONFIG_HOME/quillstone when that variable is absolute, else ~/.config/quillstone.
std::string configDirectory();

// The sibling directory an older release used ("fern-hollow").
std::string legacyConfigDirectory();

std::string settingsPath();        // configDirectory()/settings.json
std::string legacySettingsPath();  // legacyConfigDirectory()/settings.json
std::string inboxDirectory();      // configDirectory()/notifications
std::string sessionRecordsDirectory();  // configDirectory()/sessions

// Where the panel listens for the hook's permission requests:
// $QUILLSTONE_ANSWER_SOCKET when absolute (a forwarded socket), else
// $XDG_RUNTIME_DIR/quillstone/answer.sock when that variable is absolute,
// else configDirectory()/run/answer.sock.
std::string answerSocketPath();

// A leading "~" (alone or followed by "/") becomes the home directory.
std::string expandTilde(const std::string& path);

// Text after the last "/", a trailing "/" ignored first; "/" stays "/".
std::string lastPathComponent(const std::string& path);

// A path as a person reads it in a narrow place: the home directory as "~",
// and when still longer than maxCharacters, its end after "…", cut at a "/"
// where one falls within the room ("…/src/deep/main.cpp").
std::string abbreviated(const std::string& path, const std::string& home, std::size_t maxCharacters);

// Extension after the last "." of the last component, without the dot; empty when none.
std::string pathExtension(const std::string& path);

}  // namespace qs::Paths
