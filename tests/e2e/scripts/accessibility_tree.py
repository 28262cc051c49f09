#!/usr/bin/env python3
"""Runs the panel on the session bus this script finds, opens it with
`quillstone --open` and prints its accessibility tree as read through AT-SPI:
one line per node, "depth<TAB>role<TAB>name<TAB>actions". With a second
argument, then presses the node of that name through its first action, as a
screen reader does, and prints "pressed<TAB>name". The panel is this script's
own child and is ended before it exits."""
import subprocess
import sys
import time

import pyatspi

quillstone = sys.argv[1]
press = sys.argv[2] if len(sys.argv) > 2 else None


def find_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "quillstone":
            return app
    return None


def find(node, name, depth=0):
    if node is None or depth > 40:
        return None
    if node.name == name:
        return node
    for i in range(node.childCount):
        found = find(node.getChildAtIndex(i), name, depth + 1)
        if found is not None:
            return found
    return None


def walk(node, depth, out):
    if node is None or depth > 40:
        return
    try:
        actions = node.queryAction()
        names = ",".join(actions.getName(i) for i in range(actions.nActions))
    except NotImplementedError:
        names = ""
    out.append(f"{depth}\t{node.getRoleName()}\t{node.name}\t{names}")
    for i in range(node.childCount):
        walk(node.getChildAtIndex(i), depth + 1, out)


panel = subprocess.Popen([quillstone])
try:
    app = None
    deadline = time.time() + 20
    while app is None and time.time() < deadline:
        time.sleep(0.3)
        app = find_app()
    if app is None:
        print("no quillstone application on the accessibility bus", file=sys.stderr)
        sys.exit(3)
    time.sleep(1.5)  # the first scan lands
    opened = subprocess.run([quillstone, "--open"], capture_output=True, text=True)
    print(f"open\t{opened.returncode}\t{opened.stderr.strip()}")
    time.sleep(1.0)
    lines = []
    walk(app, 0, lines)
    print("\n".join(lines))
    if press:
        target = find(app, press)
        if target is not None:
            target.queryAction().doAction(0)
            print(f"pressed\t{press}")
        time.sleep(1.5)
    sys.stdout.flush()
finally:
    panel.terminate()
    try:
        panel.wait(timeout=5)
    except subprocess.TimeoutExpired:
        panel.kill()
        panel.wait()
