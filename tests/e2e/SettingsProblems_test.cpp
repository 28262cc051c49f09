// A settings file with a mistake: the panel names it on standard error when
// it starts, runs on what it could read, and leaves the file as it was.
#include <gtest/gtest.h>

#include "support/TestSupport.h"
#include "support/display/XServer.h"

namespace qs {
namespace {

TEST(SettingsProblems, AreNamedOnStartAndTheFileIsKept) {
  test::XServer x;
  if (!x.ok()) GTEST_SKIP() << "no Xvfb";
  struct Case {
    const char* text;
    const char* line;  // what standard error holds
  };
  const Case cases[] = {
      {"{\n  \"maxSessions\": 4,\n}\n", "settings.json: line 3, column 1: a comma before '}' (remove the last comma)\n"},
      {"{\n  maxSessions: 4\n}\n", "settings.json: line 2, column 3: a key without double quotes (write it as \"maxSessions\")\n"},
      {"{\"maxsessions\": 4}", "settings.json: unknown key \"maxsessions\" (did you mean \"maxSessions\"?); it is ignored\n"},
  };
  for (const Case& c : cases) {
    test::TempDir home, runtime;
    const std::string settings = home / ".config/quillstone/settings.json";
    test::writeFile(settings, c.text);
    // The panel runs until the timeout ends it: enough to start and report.
    const test::RunResult r = test::run(
        {"/usr/bin/timeout", "4", test::quillstoneBinary()}, "",
        {{"HOME", home.path()}, {"XDG_RUNTIME_DIR", runtime.path()}, {"XDG_CONFIG_HOME", ""}, {"DISPLAY", x.display()},
         {"QT_QPA_PLATFORM", ""}, {"WAYLAND_DISPLAY", ""}, {"DBUS_SESSION_BUS_ADDRESS", ""}});
    EXPECT_NE(r.err.find("quillstone: " + home.path() + "/.config/quillstone/" + c.line), std::string::npos) << r.err;
    EXPECT_EQ(test::readFile(settings), c.text);
  }
}

}  // namespace
}  // namespace qs
