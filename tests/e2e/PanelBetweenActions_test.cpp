// How the running panel behaves between actions, under a private X server
// with openbox and driven through XTest as a user would: tooltips show
// though the panel is never the active window, a reopening starts at the
// top where the card that opened it is, and the panel collapses once an edit
// ends with the pointer elsewhere. Screenshots land in build/artefacts.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XTest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"
#include "support/display/XServer.h"

namespace qs {
namespace {

using test::realPath;
using test::iso;

namespace fs = std::filesystem;

struct Box {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
};

class PanelBetweenActions : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* p : {"Xvfb", "openbox", "xterm"})
      if (!test::haveProgram(p)) GTEST_SKIP() << "needs " << p;
    server_ = std::make_unique<test::XServer>();
    if (!server_->ok()) GTEST_SKIP() << "no X server";
    d_ = XOpenDisplay(server_->display().c_str());
    ASSERT_NE(d_, nullptr);
    // Windows come and go under the test; an error about one that went is an answer.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    int ev, er, maj, min;
    if (!XTestQueryExtension(d_, &ev, &er, &maj, &min)) GTEST_SKIP() << "no XTest";
    fs::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    fs::create_directories(std::string(QUILLSTONE_BINARY_DIR) + "/artefacts");
    test::writeFile(config + "/quillstone/settings.json",
                    R"({"usageAPIEnabled": false, "soundsEnabled": false, "maxSessions": 20})");
  }
  void TearDown() override {
    panel_.reset();
    children_.clear();
    if (d_) XCloseDisplay(d_);
  }

  std::map<std::string, std::string> env() const {
    return {{"HOME", home},         {"XDG_CONFIG_HOME", config},      {"XDG_RUNTIME_DIR", runtime},
            {"DISPLAY", server_->display()}, {"QT_QPA_PLATFORM", "xcb"}, {"WAYLAND_DISPLAY", ""},
            {"XDG_SESSION_TYPE", "x11"}};
  }

  // A transcript in its own project folder, last written `age` seconds ago.
  std::string transcript(const std::string& project, const std::string& sessionId, const std::string& lines,
                         double age) {
    const std::string path = home + "/.claude/projects/-work-" + project + "/" + sessionId + ".jsonl";
    test::writeFile(path, lines);
    test::setMtime(path, test::nowSeconds() - age);
    return path;
  }
  std::string user(const std::string& sessionId, const std::string& project, const std::string& text,
                   double at) const {
    return R"({"type":"user","sessionId":")" + sessionId + R"(","cwd":"/work/)" + project + R"(","timestamp":")" +
           iso(at) + R"(","message":{"role":"user","content":")" + text + "\"}}\n";
  }
  std::string reply(const std::string& sessionId, const std::string& project, const std::string& text,
                    double at) const {
    return R"({"type":"assistant","sessionId":")" + sessionId + R"(","cwd":"/work/)" + project +
           R"(","timestamp":")" + iso(at) + R"(","message":{"model":"claude-opus-4-5","content":[{"type":"text","text":")" +
           text + "\"}]}}\n";
  }
  // Idle sessions enough to make the list scroll.
  void manyIdleSessions(int count) {
    const double now = test::nowSeconds();
    for (int i = 0; i < count; ++i) {
      char id[40];
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", i);
      const std::string project = "idle" + std::to_string(i);
      transcript(project, id, user(id, project, "Old task " + std::to_string(i), now - 7200 - i) +
                                  reply(id, project, "Done long ago.", now - 7190 - i), 7200 + i * 10);
    }
  }

  void startPanel() {
    panel_ = std::make_unique<test::Child>(std::vector<std::string>{test::quillstoneBinary()}, env());
    ASSERT_GT(panel_->pid(), 0);
    ASSERT_TRUE(test::waitFor([&] { return (window_ = find(DefaultRootWindow(d_))) != 0; }, 10)) << "the panel";
  }

  // The mapped window of class "quillstone" wider than 10 pixels (the panel).
  Window find(Window w) {
    XClassHint hint{};
    if (XGetClassHint(d_, w, &hint)) {
      const bool match = hint.res_class && std::string(hint.res_class) == "quillstone";
      if (hint.res_name) XFree(hint.res_name);
      if (hint.res_class) XFree(hint.res_class);
      XWindowAttributes a{};
      if (match && XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable && a.width > 10 &&
          !a.override_redirect)
        return w;
    }
    Window rootReturn, parent, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(d_, w, &rootReturn, &parent, &children, &count)) {
      for (unsigned i = 0; i < count && !found; ++i) found = find(children[i]);
      if (children) XFree(children);
    }
    return found;
  }

  Box geometry(Window w) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(d_, w, &a)) return {};
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(d_, w, DefaultRootWindow(d_), 0, 0, &x, &y, &child);
    return {x, y, a.width, a.height};
  }
  bool expanded() { return geometry(window_).width == 664; }
  bool collapsed() { return geometry(window_).width == 240; }
  // The open panel's card: the window less the margins kept for its shadow.
  Box panelBox() {
    const Box g = geometry(window_);
    return {g.x + (g.width - 620) / 2, g.y, 620, g.height - 28};
  }

  // Tooltip windows: mapped, override-redirect top-level windows of the
  // program (Qt gives them the application's WM_CLASS).
  std::vector<Box> tooltips() {
    std::vector<Box> out;
    Window rootReturn, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(d_, DefaultRootWindow(d_), &rootReturn, &parent, &children, &count)) return out;
    for (unsigned i = 0; i < count; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(d_, children[i], &a) || a.map_state != IsViewable || !a.override_redirect) continue;
      XClassHint hint{};
      bool ours = false;
      if (XGetClassHint(d_, children[i], &hint)) {
        ours = hint.res_class && std::string(hint.res_class) == "quillstone";
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
      }
      if (ours) out.push_back(geometry(children[i]));
    }
    if (children) XFree(children);
    return out;
  }

  Window active() {
    Atom type;
    int format;
    unsigned long n = 0, after;
    unsigned char* data = nullptr;
    Window w = 0;
    if (XGetWindowProperty(d_, DefaultRootWindow(d_), XInternAtom(d_, "_NET_ACTIVE_WINDOW", False), 0, 1, False,
                           XA_WINDOW, &type, &format, &n, &after, &data) == Success && data) {
      if (n == 1) w = *reinterpret_cast<Window*>(data);
      XFree(data);
    }
    return w;
  }

  void move(int x, int y) {
    XTestFakeMotionEvent(d_, -1, x, y, CurrentTime);
    XSync(d_, False);
  }
  void button(unsigned b) {
    XTestFakeButtonEvent(d_, b, True, CurrentTime);
    XSync(d_, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    XTestFakeButtonEvent(d_, b, False, CurrentTime);
    XSync(d_, False);
  }
  void clickAt(int x, int y) {
    move(x, y);
    std::this_thread::sleep_for(std::chrono::milliseconds(80));
    button(1);
  }
  void type(const std::string& text) {
    for (char c : text) {
      const KeyCode code = XKeysymToKeycode(d_, c == ' ' ? XK_space : XStringToKeysym(std::string(1, c).c_str()));
      XTestFakeKeyEvent(d_, code, True, CurrentTime);
      XTestFakeKeyEvent(d_, code, False, CurrentTime);
      XSync(d_, False);
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
  }

  // Rows of the screen (inside `box`) that hold a run of at least `minRun`
  // pixels within `tolerance` of the colour.
  std::vector<int> rowsOf(const Box& box, int r, int g, int b, int minRun, int tolerance = 3) {
    std::vector<int> rows;
    XImage* image = XGetImage(d_, DefaultRootWindow(d_), box.x, box.y, unsigned(box.width), unsigned(box.height),
                              AllPlanes, ZPixmap);
    if (!image) return rows;
    for (int y = 0; y < box.height; ++y) {
      int run = 0;
      for (int x = 0; x < box.width; ++x) {
        const unsigned long p = XGetPixel(image, x, y);
        const bool near = std::abs(int((p >> 16) & 0xff) - r) <= tolerance &&
                          std::abs(int((p >> 8) & 0xff) - g) <= tolerance && std::abs(int(p & 0xff) - b) <= tolerance;
        run = near ? run + 1 : 0;
        if (run >= minRun) {
          rows.push_back(box.y + y);
          break;
        }
      }
    }
    XDestroyImage(image);
    return rows;
  }

  // The screen's pixels (0xRRGGBB) down one column.
  std::vector<unsigned long> column(int x, int top, int bottom) {
    std::vector<unsigned long> out;
    XImage* image = XGetImage(d_, DefaultRootWindow(d_), x, top, 1, unsigned(bottom - top), AllPlanes, ZPixmap);
    if (!image) return out;
    for (int y = 0; y < bottom - top; ++y) out.push_back(XGetPixel(image, 0, y) & 0xffffff);
    XDestroyImage(image);
    return out;
  }

  void shot(const std::string& name) {
    if (server_ && server_->ok())
      server_->screenshot(std::string(QUILLSTONE_BINARY_DIR) + "/artefacts/between-" + name + ".png");
  }

  test::TempDir tmp;
  std::string home = realPath(tmp.path());
  std::string config = home + "/.config";
  std::string runtime = home + "/run";
  std::unique_ptr<test::XServer> server_;
  Display* d_ = nullptr;
  Window window_ = 0;
  std::unique_ptr<test::Child> panel_;
  std::vector<std::unique_ptr<test::Child>> children_;
};

// Qt shows tooltips only for the active window unless told otherwise, and the
// panel never is: hold the pointer on a button and the tooltip window appears.
TEST_F(PanelBetweenActions, HoldingThePointerOnAButtonShowsItsTooltip) {
  manyIdleSessions(3);  // taller than the panel's least height, so the footer is at its bottom
  startPanel();
  const int centre = DisplayWidth(d_, 0) / 2;
  move(centre, 6);
  ASSERT_TRUE(test::waitFor([&] { return expanded(); }, 10));
  ASSERT_TRUE(test::waitFor([&] { return geometry(window_).height > 148; }, 10)) << "the sessions are listed";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the frame settles
  // The footer's quit button: 14 points square, 16 in from the right, 12 up
  // from the bottom. A scan may still move the footer: aim again until the tip shows.
  EXPECT_TRUE(tooltips().empty());
  Box card;
  int x = 0, y = 0;
  std::vector<Box> tips;
  const bool shown = test::waitFor(
      [&] {
        card = panelBox();
        x = card.right() - 16 - 7;
        y = card.bottom() - 12 - 7;
        move(x - 3, y);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        move(x, y);
        return test::waitFor([&] { return !(tips = tooltips()).empty(); }, 2);
      },
      12);
  ASSERT_TRUE(shown) << "no tooltip window";
  shot("tooltip");
  EXPECT_NE(active(), window_) << "the panel stays inactive";
  // Next to the pointer, and text-sized.
  EXPECT_LT(std::abs(tips[0].x - x), 300);
  EXPECT_LT(std::abs(tips[0].y - y), 80);
  EXPECT_GT(tips[0].width, 40);
  EXPECT_LT(tips[0].height, 60);
  // Leaving the button takes it away.
  move(centre, card.y + 40);
  EXPECT_TRUE(test::waitFor([&] { return tooltips().empty(); }, 5));
}

// Scrolled down, then collapsed, then a session finishes: the panel peeks
// open at the top, where the completion card is.
TEST_F(PanelBetweenActions, APeekAfterScrollingDownShowsTheTop) {
  manyIdleSessions(14);
  const double now = test::nowSeconds();
  const std::string sid = "5d1f6a0e-2222-4000-8000-00000000beef";
  const std::string lines = user(sid, "site", "Publish the site", now - 20) +
                            reply(sid, "site", "Publishing now.", now - 2);
  const std::string path = transcript("site", sid, lines, 2);
  startPanel();
  const int centre = DisplayWidth(d_, 0) / 2;
  move(centre, 6);
  ASSERT_TRUE(test::waitFor([&] { return expanded(); }, 10));
  ASSERT_TRUE(test::waitFor([&] { return geometry(window_).height >= 380; }, 10)) << "a list long enough to scroll";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the frame settles
  move(centre, panelBox().y + 200);
  for (int i = 0; i < 30; ++i) button(5);  // the wheel, down
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  shot("scrolled");
  move(centre, 900);
  ASSERT_TRUE(test::waitFor([&] { return collapsed(); }, 5));

  // The session finishes: a stop marker after its last reply.
  test::appendFile(path, R"({"type":"system","subtype":"stop_hook_summary","timestamp":")" +
                             iso(test::nowSeconds()) + R"(","sessionId":")" + sid + "\"}\n");
  ASSERT_TRUE(test::waitFor([&] { return expanded(); }, 10)) << "the completion opens the panel";
  // The completion card's fill: accent green at 10 % over black.
  std::vector<int> rows;
  const bool seen = test::waitFor(
      [&] {
        rows = rowsOf(panelBox(), 6, 21, 11, 300, 2);
        return !rows.empty();
      },
      5);
  shot("peek");
  ASSERT_TRUE(seen) << "the completion card is in sight";
  EXPECT_LT(rows.front() - panelBox().y, 120) << "at the top of the list";
}

// Typing a prompt, then leaving the panel and clicking another window: focus
// goes back there and the panel collapses, as a hover exit would.
TEST_F(PanelBetweenActions, EndingAnEditElsewhereCollapsesThePanel) {
  const double now = test::nowSeconds();
  const std::string sid = "5d1f6a0e-3333-4000-8000-00000000cafe";
  transcript("notes", sid, user(sid, "notes", "Tidy the notes", now - 400) +
                               reply(sid, "notes", "Tidied.", now - 390), 390);
  children_.push_back(std::make_unique<test::Child>(
      std::vector<std::string>{"xterm", "-geometry", "80x20+40+600", "-T", "editor", "-e", "sleep", "600"},
      std::map<std::string, std::string>{{"DISPLAY", server_->display()}}));
  auto editorActive = [&] {
    char* name = nullptr;
    const Window w = active();
    const bool is = w && XFetchName(d_, w, &name) && name && std::string(name) == "editor";
    if (name) XFree(name);
    return is;
  };
  ASSERT_TRUE(test::waitFor(editorActive, 10)) << "the editor is active";
  const Window editor = active();

  startPanel();
  const int centre = DisplayWidth(d_, 0) / 2;
  move(centre, 6);
  ASSERT_TRUE(test::waitFor([&] { return expanded(); }, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // The one session's primary row sits under the header; a click opens its detail.
  const Box card = panelBox();
  clickAt(centre, card.y + 60);
  // The detail view's prompt field: a black bar inside the grey detail card.
  std::optional<int> fieldY;
  test::waitFor(
      [&] {
        const std::vector<unsigned long> pixels = column(centre + 100, card.y + 60, panelBox().bottom());
        int grey = 0, black = 0;
        for (std::size_t i = 0; i < pixels.size() && !fieldY; ++i) {
          if (pixels[i] == 0x171717) {
            if (grey >= 5 && black >= 15) fieldY = card.y + 60 + int(i) - black / 2;
            ++grey;
            black = 0;
          } else if (grey >= 5 && pixels[i] == 0) {
            ++black;
          } else {
            black = 0;
          }
        }
        return fieldY.has_value();
      },
      10);
  shot("detail");
  ASSERT_TRUE(fieldY) << "the prompt field";
  clickAt(centre + 100, *fieldY);
  ASSERT_TRUE(test::waitFor([&] { return active() != editor && active() != 0; }, 5)) << "the field takes the focus";
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  type("half a thought");
  shot("typing");

  // Out of the panel, then a click in the editor: the edit ends there.
  move(300, 700);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_TRUE(expanded()) << "held open while editing";
  button(1);
  EXPECT_TRUE(test::waitFor(editorActive, 5)) << "focus is back in the editor: " << active() << " vs " << editor;
  EXPECT_TRUE(test::waitFor([&] { return collapsed(); }, 3)) << "the panel collapses";
  shot("collapsed");
}

// A session that fails with an API error is no success: no peek, no
// "Finished" card, its row in the error colour. Beside it, a permission card
// says which session asks and for what, and a question card with six options
// says how many it leaves out.
TEST_F(PanelBetweenActions, AFailureIsShownAsOneAndRequestsSayWhoAsks) {
  const double now = test::nowSeconds();
  const std::string failing = "5d1f6a0e-4444-4000-8000-0000000000e5";
  const std::string path = transcript("api", failing, user(failing, "api", "Deploy the api", now - 30) +
                                                          reply(failing, "api", "Deploying.", now - 3), 3);
  const std::string asker = "5d1f6a0e-5555-4000-8000-00000000a5c0";
  std::string options;
  for (const char* o : {"Redis", "Memcached", "SQLite", "None", "Postgres", "Files"})
    options += std::string(options.empty() ? "" : ",") + R"({"label":")" + o + R"(","description":"d"})";
  transcript("cache", asker, user(asker, "cache", "Add a cache", now - 60) +
             R"({"type":"assistant","sessionId":")" + asker + R"(","cwd":"/work/cache","timestamp":")" + iso(now - 50) +
             R"(","message":{"model":"claude-opus-4-5","content":[{"type":"tool_use","id":"t1","name":"AskUserQuestion",)"
             R"("input":{"questions":[{"question":"Which cache?","header":"Cache","options":[)" + options + "]}]}}]}}\n", 50);
  const std::string builder = "5d1f6a0e-6666-4000-8000-0000000b0b0b";
  transcript("build", builder, user(builder, "build", "Clean up the build", now - 200) +
                                   reply(builder, "build", "Cleaning.", now - 190), 190);
  const std::string request = config + "/quillstone/notifications/" + builder + ".json";
  test::writeFile(request,
                  R"({"session_id":")" + builder + R"(","message":"Claude needs your permission to use Bash",)"
                  R"("tool_name":"Bash","tool_input":{"command":"rm -rf build","description":"Remove the build tree"}})");
  startPanel();
  // The request makes the panel peek; let that pass, then wait for the failure.
  ASSERT_TRUE(test::waitFor([&] { return expanded(); }, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  shot("request");
  // Answered in the terminal: the request goes, and with it the only red
  // (its Deny button) that is not the failure's.
  fs::remove(request);
  move(DisplayWidth(d_, 0) / 2, 6);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  move(DisplayWidth(d_, 0) / 2, 1000);
  ASSERT_TRUE(test::waitFor([&] { return collapsed(); }, 8));

  // Claude Code writes the failed request's error as its own reply.
  test::appendFile(path, R"({"type":"assistant","sessionId":")" + failing + R"(","cwd":"/work/api","timestamp":")" +
                             iso(test::nowSeconds()) +
                             R"(","isApiErrorMessage":true,"message":{"model":"<synthetic>","role":"assistant",)"
                             R"("content":[{"type":"text","text":"API Error: 500 {\"type\":\"error\",\"error\":)"
                             R"({\"type\":\"api_error\",\"message\":\"Internal server error\"}}"}]}})" "\n");
  std::this_thread::sleep_for(std::chrono::milliseconds(4000));  // two scans and more
  EXPECT_TRUE(collapsed()) << "a failure does not peek like a completion";

  move(DisplayWidth(d_, 0) / 2, 6);
  ASSERT_TRUE(test::waitFor([&] { return expanded(); }, 10));
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  const Box card = panelBox();
  EXPECT_TRUE(rowsOf(card, 6, 21, 11, 300, 2).empty()) << "no Finished card";
  // The question card is tall: the rows are further down the list.
  move(DisplayWidth(d_, 0) / 2, card.y + 200);
  for (int i = 0; i < 20; ++i) button(5);
  // A loaded machine may take a while to scroll and paint.
  EXPECT_TRUE(test::waitFor([&] { return !rowsOf(card, 255, 92, 87, 6, 12).empty(); }, 5))
      << "the failed session in the error colour";
  shot("failure");
}

}  // namespace
}  // namespace qs
