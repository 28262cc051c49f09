// Both executables answer the usual options the usual way, without a display:
// help and version on standard output with status 0, a wrong option with one
// error line on standard error with status 2, followed by a hint (the
// panel) or the usage (the hook).
#include <gtest/gtest.h>

#include <algorithm>

#include "core/Version.h"
#include "support/TestSupport.h"

namespace qs {
namespace {

enum class Program { panel, hook };

struct LineCase {
  Program program;
  std::vector<std::string> args;
  int status;
  const char* out;        // the start of standard output; nullptr: empty
  const char* errFirst;   // the first line of standard error; nullptr: empty
};

std::ostream& operator<<(std::ostream& os, const LineCase& c) {
  os << (c.program == Program::panel ? "quillstone" : "quillstone-hook");
  for (const auto& a : c.args) os << " " << a;
  return os;
}

const std::string kVersionLine = std::string(" ") + kVersion + "\n";

class CommandLine : public ::testing::TestWithParam<LineCase> {
 protected:
  test::TempDir home;
  // No display at all, and nothing of the real home within reach.
  std::map<std::string, std::string> env{{"HOME", home.path()},     {"XDG_CONFIG_HOME", ""},
                                         {"XDG_RUNTIME_DIR", home.path()}, {"DISPLAY", ""},
                                         {"WAYLAND_DISPLAY", ""},    {"QT_QPA_PLATFORM", ""}};
};

TEST_P(CommandLine, AnswersAsTheConventionsSay) {
  const LineCase& c = GetParam();
  std::vector<std::string> argv{c.program == Program::panel ? test::quillstoneBinary() : test::hookBinary()};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  const test::RunResult r = test::run(argv, "", env);
  EXPECT_EQ(r.status, c.status) << r.err;
  if (c.out) {
    EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
  } else {
    EXPECT_EQ(r.out, "");
  }
  if (c.errFirst) {
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.errFirst);
    if (c.program == Program::panel) {
      EXPECT_EQ(r.err.substr(r.err.find('\n') + 1), "Try 'quillstone --help' for more information.\n");
    } else {
      EXPECT_NE(r.err.find("\nUsage: "), std::string::npos) << "the usage follows the error line";
    }
  } else {
    EXPECT_EQ(r.err, "");
  }
  // Nothing was created in the home directory by any of these.
  EXPECT_FALSE(test::exists(home / ".config"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(
        LineCase{Program::panel, {"--help"}, 0, "Usage: quillstone [OPTION]\n", nullptr},
        LineCase{Program::panel, {"-h"}, 0, "Usage: quillstone [OPTION]\n", nullptr},
        LineCase{Program::panel, {"--version", "--help"}, 0, "quillstone ", nullptr},
        LineCase{Program::panel, {"--help", "--bogus"}, 0, "Usage: quillstone", nullptr},
        LineCase{Program::panel, {"--version"}, 0, "quillstone ", nullptr},
        LineCase{Program::panel, {"-V"}, 0, "quillstone ", nullptr},
        LineCase{Program::panel, {"--frobnicate"}, 2, nullptr, "quillstone: unknown option '--frobnicate'"},
        LineCase{Program::panel, {"-x"}, 2, nullptr, "quillstone: unknown option '-x'"},
        LineCase{Program::panel, {"--Help"}, 2, nullptr, "quillstone: unknown option '--Help'"},
        LineCase{Program::panel, {"report"}, 2, nullptr, "quillstone: unexpected argument 'report'"},
        LineCase{Program::panel, {"--bogus", "--help"}, 2, nullptr, "quillstone: unknown option '--bogus'"},
        LineCase{Program::panel, {"--Dump"}, 2, nullptr, "quillstone: unknown option '--Dump'"},
        LineCase{Program::panel, {"--watch"}, 2, nullptr, "quillstone: --watch needs --waybar or --polybar"},
        LineCase{Program::panel, {"--no-cache"}, 2, nullptr,
                 "quillstone: --no-cache needs --dump, --json, --waybar or --polybar"},
        LineCase{Program::panel, {"--waybar", "--watch", "--no-cache"}, 2, nullptr,
                 "quillstone: --no-cache needs --dump, --json, --waybar or --polybar"},
        LineCase{Program::panel, {"--json", "--watch"}, 2, nullptr, "quillstone: --watch needs --waybar or --polybar"},
        LineCase{Program::panel, {"--json", "--waybar"}, 2, nullptr, "quillstone: --json and --waybar cannot be combined"},
        LineCase{Program::panel, {"--waybar", "--polybar", "--watch"}, 2, nullptr,
                 "quillstone: --waybar and --polybar cannot be combined"},
        LineCase{Program::panel, {"--dump", "--json"}, 2, nullptr, "quillstone: --dump and --json cannot be combined"},
        LineCase{Program::panel, {"--json", "--dump"}, 2, nullptr, "quillstone: --json and --dump cannot be combined"},
        LineCase{Program::panel, {"--dump", "--watch"}, 2, nullptr, "quillstone: --watch needs --waybar or --polybar"},
        LineCase{Program::panel, {"--toggle", "--open"}, 2, nullptr, "quillstone: --toggle and --open cannot be combined"},
        LineCase{Program::panel, {"--bogus", "--dump"}, 2, nullptr, "quillstone: unknown option '--bogus'"},
        LineCase{Program::panel, {"--dump", "--help"}, 0, "Usage: quillstone [OPTION]\n", nullptr},
        LineCase{Program::hook, {"--help"}, 0, "Usage: quillstone-hook COMMAND", nullptr},
        LineCase{Program::hook, {"-h"}, 0, "Usage: quillstone-hook COMMAND", nullptr},
        LineCase{Program::hook, {"help"}, 0, "Usage: quillstone-hook COMMAND", nullptr},
        LineCase{Program::hook, {"--version"}, 0, "quillstone-hook ", nullptr},
        LineCase{Program::hook, {"-V"}, 0, "quillstone-hook ", nullptr},
        LineCase{Program::hook, {}, 2, nullptr, "quillstone-hook: no command given"},
        LineCase{Program::hook, {"--verbose"}, 2, nullptr, "quillstone-hook: unknown option '--verbose'"},
        LineCase{Program::hook, {"instal"}, 2, nullptr, "quillstone-hook: unknown command 'instal'"},
        LineCase{Program::hook, {"install", "now"}, 2, nullptr, "quillstone-hook: install takes no arguments"},
        LineCase{Program::hook, {"uninstall", "-f"}, 2, nullptr, "quillstone-hook: uninstall takes no arguments"}));

TEST(CommandLineText, VersionComesFromTheProjectAndUsageFitsEightyColumns) {
  for (const std::string& bin : {test::quillstoneBinary(), test::hookBinary()}) {
    const test::RunResult version = test::run({bin, "--version"});
    const std::string first = version.out.substr(0, version.out.find('\n') + 1);
    EXPECT_TRUE(first.size() > kVersionLine.size() &&
                first.compare(first.size() - kVersionLine.size(), kVersionLine.size(), kVersionLine) == 0)
        << first;
    const test::RunResult help = test::run({bin, "--help"});
    std::size_t start = 0;
    for (std::size_t end; (end = help.out.find('\n', start)) != std::string::npos; start = end + 1)
      EXPECT_LE(end - start, 79u) << help.out.substr(start, end - start);
    EXPECT_NE(help.out.find("--version"), std::string::npos);
  }
}

// The dump alone still runs without a display and writes nothing.
TEST(CommandLineText, DumpRunsAlone) {
  test::TempDir home;
  const test::RunResult r = test::run({test::quillstoneBinary(), "--dump"}, "",
                                      {{"HOME", home.path()}, {"XDG_CONFIG_HOME", ""}, {"DISPLAY", ""}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n5h: "), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "");
}

// With no panel running, the keyboard commands say so and fail.
TEST(CommandLineText, ToggleWithoutAPanelSaysSo) {
  test::TempDir home;
  for (const char* option : {"--toggle", "--open"}) {
    const test::RunResult r = test::run({test::quillstoneBinary(), option}, "",
                                        {{"HOME", home.path()}, {"XDG_CONFIG_HOME", ""}, {"DISPLAY", ""}});
    EXPECT_EQ(r.status, 1) << option;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("quillstone: no panel is running (nothing listens at " + home.path() +
                              "/.config/quillstone/control.sock)\n", 0),
              0u)
        << r.err;
  }
}

}  // namespace
}  // namespace qs
