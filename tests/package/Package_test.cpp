// The Debian package, built by CPack from this build tree (nothing is
// rebuilt): its metadata, its files, what lintian and appstreamcli say of it,
// and the packaged programs run from an unpacked copy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <sstream>

#include "core/Version.h"
#include "support/TestSupport.h"

namespace qs {
namespace {

namespace fs = std::filesystem;

// One field of `dpkg-deb --info`, continuation lines included.
std::string field(const std::string& info, const std::string& name) {
  std::istringstream in(info);
  std::string line, value;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind(" " + name + ": ", 0) == 0) {
      value = line.substr(name.size() + 3);
      inside = true;
    } else if (inside && line.rfind("  ", 0) == 0) {
      value += "\n" + line.substr(2);
    } else {
      inside = false;
    }
  }
  return value;
}

// The package names of a Debian relation field ("a (>= 1), b | c"), in order,
// alternatives as they are written.
std::vector<std::string> relationNames(const std::string& relations) {
  std::vector<std::string> names;
  std::string clause;
  std::istringstream in(relations);
  while (std::getline(in, clause, ',')) {
    std::string name;
    std::istringstream alternatives(clause);
    for (std::string alternative; std::getline(alternatives, alternative, '|');) {
      std::istringstream words(alternative);
      std::string word;
      words >> word;
      name += (name.empty() ? "" : " | ") + word;
    }
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// What dpkg-shlibdeps finds for the packaged programs on this system: the
// library packages under this release's own names.
std::vector<std::string> sharedLibraryPackages(const std::string& root, const std::string& scratch) {
  test::writeFile(scratch + "/debian/control", "");
  const test::RunResult r =
      test::run({"sh", "-c", "cd \"$1\" && shift && exec dpkg-shlibdeps -O \"$@\"", "sh", scratch,
                 "-e" + root + "/usr/bin/quillstone", "-e" + root + "/usr/bin/quillstone-hook"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string prefix = "shlibs:Depends=";
  EXPECT_EQ(r.out.rfind(prefix, 0), 0u) << r.out;
  return r.out.rfind(prefix, 0) == 0 ? relationNames(r.out.substr(prefix.size(), r.out.find('\n') - prefix.size()))
                                     : std::vector<std::string>{};
}

bool has(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

void checkMetadata(const std::string& deb, const std::string& root, const std::string& scratch) {
  EXPECT_EQ(fs::path(deb).filename().string().rfind(std::string("quillstone_") + kVersion + "_", 0), 0u) << deb;
  const test::RunResult info = test::run({"dpkg-deb", "--info", deb});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(field(info.out, "Package"), "quillstone");
  EXPECT_EQ(field(info.out, "Version"), kVersion);
  EXPECT_EQ(field(info.out, "Section"), "utils");
  // Depends holds what the programs cannot start without, nothing more: the
  // libraries they link and the X11 platform plug-in Qt loads at run time.
  std::vector<std::string> expected = sharedLibraryPackages(root, scratch);
  ASSERT_TRUE(has(expected, "libc6")) << "shlibdeps found no C library";
  expected.push_back("qt6-qpa-plugins");
  std::vector<std::string> depends = relationNames(field(info.out, "Depends"));
  std::sort(expected.begin(), expected.end());
  std::sort(depends.begin(), depends.end());
  EXPECT_EQ(depends, expected);
  // Sound output, its theme and the fonts: the panel runs silently, or with
  // other glyphs, without them.
  const std::vector<std::string> recommends = relationNames(field(info.out, "Recommends"));
  for (const char* package : {"libcanberra-pulse", "sound-theme-freedesktop", "fonts-noto-color-emoji",
                              "fonts-inter", "xdg-utils", "ca-certificates"})
    EXPECT_TRUE(has(recommends, package)) << package << " in " << field(info.out, "Recommends");
  const std::string description = field(info.out, "Description");
  const std::size_t firstBreak = description.find('\n');
  ASSERT_NE(firstBreak, std::string::npos) << "an extended description follows the synopsis";
  EXPECT_GT(description.size() - firstBreak, 200u);
  EXPECT_NE(description.find("\n.\n"), std::string::npos) << "two paragraphs";
}

void checkContents(const std::string& deb) {
  const test::RunResult contents = test::run({"dpkg-deb", "--contents", deb});
  ASSERT_EQ(contents.status, 0) << contents.err;
  for (const char* path : {"./usr/bin/quillstone", "./usr/bin/quillstone-hook",
                           "./usr/share/applications/quillstone.desktop",
                           "./usr/share/icons/hicolor/scalable/apps/quillstone.svg",
                           "./usr/share/man/man1/quillstone.1.gz", "./usr/share/man/man1/quillstone-hook.1.gz",
                           "./usr/share/metainfo/org.quillstone.quillstone.metainfo.xml",
                           "./usr/share/doc/quillstone/copyright", "./usr/share/doc/quillstone/changelog.gz"})
    EXPECT_NE(contents.out.find(std::string(" ") + path + "\n"), std::string::npos) << path;
  EXPECT_EQ(contents.out.find("/usr/local"), std::string::npos);
  EXPECT_EQ(contents.out.find("_test"), std::string::npos) << "no test programs";
}

void checkPrograms(const std::string& root) {
  for (const char* name : {"quillstone", "quillstone-hook"}) {
    const std::string bin = root + "/usr/bin/" + name;
    const test::RunResult version = test::run({bin, "--version"}, "", {{"DISPLAY", ""}, {"HOME", root}});
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out.substr(0, version.out.find('\n')), std::string(name) + " " + kVersion);
    EXPECT_LT(fs::file_size(bin), 8u << 20) << name;
    if (test::haveProgram("readelf")) {
      const test::RunResult sections = test::run({"readelf", "-S", "-W", bin});
      EXPECT_EQ(sections.out.find(".symtab"), std::string::npos) << name;
      EXPECT_EQ(sections.out.find(".debug_info"), std::string::npos) << name;
      EXPECT_EQ(sections.out.find(" .comment "), std::string::npos) << name;
    }
  }
}

void checkManualPages(const std::string& root) {
  if (!test::haveProgram("groff")) {
    std::cout << "[   NOTE   ] no groff: the manual pages are not rendered\n";
    return;
  }
  for (const char* page : {"quillstone.1.gz", "quillstone-hook.1.gz"}) {
    const test::RunResult text = test::run({"gzip", "-dc", root + "/usr/share/man/man1/" + page});
    ASSERT_EQ(text.status, 0) << page;
    for (const char* section : {".SH NAME", ".SH SYNOPSIS", ".SH FILES", ".SH ENVIRONMENT", ".SH EXIT STATUS"})
      EXPECT_NE(text.out.find(std::string("\n") + section + "\n"), std::string::npos) << page << ": " << section;
    const test::RunResult render = test::run({"groff", "-man", "-Tutf8", "-ww", "-z"}, text.out);
    EXPECT_EQ(render.status, 0) << page;
    EXPECT_EQ(render.err, "") << page;
  }
  const test::RunResult panel = test::run({"gzip", "-dc", root + "/usr/share/man/man1/quillstone.1.gz"});
  for (const char* key : {"usageEndpoint", "wingWidth", "resumePermissionMode", "XDG_CONFIG_HOME",
                          "autostart/quillstone.desktop", "quillstone\\-hook install"})
    EXPECT_NE(panel.out.find(key), std::string::npos) << key;
}

// Clean even of information and pedantic tags. Lintian's scratch files go to
// a directory of the test, not the real /tmp or home.
void checkLintian(const std::string& deb, const std::string& scratch) {
  if (!test::haveProgram("lintian")) {
    std::cout << "[   NOTE   ] lintian is not installed (scripts/setup.sh adds it): not run\n";
    return;
  }
  fs::create_directories(scratch + "/tmp");
  const test::RunResult r = test::run({"lintian", "-I", "--pedantic", "--no-tag-display-limit", deb}, "",
                                      {{"TMPDIR", scratch + "/tmp"}, {"HOME", scratch}});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) ADD_FAILURE() << line;
}

void checkAppStream(const std::string& root) {
  if (!test::haveProgram("appstreamcli")) {
    std::cout << "[   NOTE   ] appstreamcli is not installed (scripts/setup.sh adds it): not run\n";
    return;
  }
  const test::RunResult r = test::run(
      {"appstreamcli", "validate", "--no-net", root + "/usr/share/metainfo/org.quillstone.quillstone.metainfo.xml"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// One CPack run serves every check: ctest runs each test in a process of its own.
TEST(Package, BuiltFromTheBuildTreeIsCompleteAndClean) {
  if (!test::haveProgram("cpack") || !test::haveProgram("dpkg-deb")) GTEST_SKIP() << "no cpack or dpkg-deb";
  test::TempDir out;
  const test::RunResult build = test::run(
      {"cpack", "--config", std::string(QUILLSTONE_BINARY_DIR) + "/CPackConfig.cmake", "-G", "DEB", "-B", out.path()});
  ASSERT_EQ(build.status, 0) << build.out << build.err;
  std::string deb;
  for (const auto& entry : fs::directory_iterator(out.path()))
    if (entry.path().extension() == ".deb") deb = entry.path();
  ASSERT_FALSE(deb.empty()) << build.out;
  const std::string root = out / "root";
  ASSERT_EQ(test::run({"dpkg-deb", "-x", deb, root}).status, 0);

  {
    SCOPED_TRACE("metadata");
    checkMetadata(deb, root, out / "shlibdeps");
  }
  {
    SCOPED_TRACE("contents");
    checkContents(deb);
  }
  {
    SCOPED_TRACE("programs");
    checkPrograms(root);
  }
  {
    SCOPED_TRACE("manual pages");
    checkManualPages(root);
  }
  {
    SCOPED_TRACE("lintian");
    checkLintian(deb, out / "lintian");
  }
  {
    SCOPED_TRACE("appstream");
    checkAppStream(root);
  }
}

// `cmake --install` as a user into a prefix it cannot write stops at once and says why.
TEST(Install, WithoutRootItStopsBeforeTheFirstFileAndSaysWhy) {
  std::vector<std::string> argv{"cmake", "--install", QUILLSTONE_BINARY_DIR, "--prefix", "/usr/local"};
  if (geteuid() == 0) {
    if (!test::haveProgram("setpriv")) GTEST_SKIP() << "no setpriv to run as an unprivileged user";
    argv.insert(argv.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
    // A clone under a directory only root may enter (root's home, a fresh
    // mktemp -d) hides the build tree from that user: nothing to learn then.
    const test::RunResult reach = test::run({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "test",
                                             "-r", std::string(QUILLSTONE_BINARY_DIR) + "/cmake_install.cmake"});
    if (reach.status != 0)
      GTEST_SKIP() << "the build tree " << QUILLSTONE_BINARY_DIR << " is not readable for an unprivileged user";
  } else if (access("/usr/local", W_OK) == 0) {
    GTEST_SKIP() << "/usr/local is writable for this user";
  }
  const test::RunResult r = test::run(argv);
  if (r.err.find("Permission denied") != std::string::npos && r.err.find("cmake_install") != std::string::npos)
    GTEST_SKIP() << "the build tree is not readable for an unprivileged user";
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("needs root"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("sudo cmake --install"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("Installing:"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qs
