#pragma once

#include <optional>
#include <string>

namespace qs {

// Starting the panel at login through the XDG autostart directory: a desktop
// entry named quillstone.desktop that the session starts when it exists and
// does not say Hidden=true.
class LoginItem {
 public:
  // $XDG_CONFIG_HOME/autostart/quillstone.desktop when that variable is
  // absolute, else ~/.config/autostart/quillstone.desktop.
  static std::string entryPath();

  // Whether the entry at `path` makes the session start the panel.
  static bool isEnabled(const std::string& path);

  // Writes an entry that runs `executable` (an absolute path), or removes the
  // entry. The file is replaced in one rename, so a reader never sees half of
  // it. Returns an error text, or none when the entry is as asked.
  static std::optional<std::string> setEnabled(const std::string& path, bool enabled,
                                               const std::string& executable);

  // The entry's text for `executable`; none when the path cannot be written
  // in an Exec line (not absolute, or a control character in it).
  static std::optional<std::string> entryText(const std::string& executable);

  // One Exec argument, quoted as the Desktop Entry rules ask and escaped
  // again for the key file (whose reader undoes its own backslashes first).
  static std::string execArgument(const std::string& argument);
};

}  // namespace qs
