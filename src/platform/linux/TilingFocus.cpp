#include "platform/linux/TilingFocus.h"

#include "platform/linux/ProcInfo.h"
#include "platform/linux/TerminalWindow.h"
#include "platform/linux/X11Display.h"

namespace qs::TilingFocus {

namespace {

constexpr int maxAncestorHops = 15;

// The windows of the first of `pid` and its ancestors to own any, with that owner.
std::pair<std::vector<I3Ipc::Node>, pid_t> ownedOnSway(I3Ipc& ipc, pid_t pid) {
  auto windows = ipc.windows();
  if (!windows) return {};
  std::optional<pid_t> current = pid;
  for (int hop = 0; hop <= maxAncestorHops && current && *current > 1; ++hop) {
    std::vector<I3Ipc::Node> owned;
    for (const auto& n : *windows)
      if (n.pid == *current) owned.push_back(n);
    if (!owned.empty()) return {std::move(owned), *current};
    current = ProcInfo::parentOf(*current);
  }
  return {};
}

std::optional<Target> findOnSway(I3Ipc& ipc, pid_t pid) {
  auto [owned, owner] = ownedOnSway(ipc, pid);
  // Of several windows of one process (foot --server) none is known to be the session's.
  if (owned.size() != 1) return std::nullopt;
  return Target{owned[0].id, owned[0].window, owner};
}

std::optional<Target> findOnI3(pid_t pid) {
  auto display = X11Display::open();
  if (!display) return std::nullopt;
  auto windows = display->applicationWindows(pid);
  auto chosen = TerminalWindow::choose(windows);
  if (!chosen) return std::nullopt;
  Target t;
  t.window = *chosen;
  t.owner = display->ownerPid(*chosen).value_or(pid);
  return t;
}

}  // namespace

std::optional<Target> find(I3Ipc& ipc, pid_t pid) {
  if (pid <= 1) return std::nullopt;
  if (ipc.flavour() == I3Ipc::Flavour::sway) return findOnSway(ipc, pid);
  return findOnI3(pid);
}

bool ownsSeveralWindows(I3Ipc& ipc, pid_t pid) {
  if (pid <= 1) return false;
  if (ipc.flavour() == I3Ipc::Flavour::sway) return ownedOnSway(ipc, pid).first.size() > 1;
  auto display = X11Display::open();
  return display && display->applicationWindows(pid).size() > 1;
}

bool focus(I3Ipc& ipc, const Target& target) {
  // i3 has no process criterion, and its container ids are not ours to know before the tree is read.
  const std::string criteria = ipc.flavour() == I3Ipc::Flavour::sway
                                   ? "[con_id=" + std::to_string(target.container) + "]"
                                   : "[id=" + std::to_string(target.window.value_or(0)) + "]";
  if (ipc.flavour() == I3Ipc::Flavour::i3 && !target.window) return false;
  if (!ipc.command(criteria + " focus")) return false;
  auto focused = ipc.focusedWindow();
  if (!focused) return false;
  return ipc.flavour() == I3Ipc::Flavour::sway ? focused->id == target.container : focused->window == target.window;
}

bool focusTerminal(pid_t pid) {
  auto ipc = I3Ipc::connect();
  if (!ipc) return false;
  auto target = find(*ipc, pid);
  return target && focus(*ipc, *target);
}

}  // namespace qs::TilingFocus
