#!/usr/bin/python3
"""Reads a program's accessibility tree through AT-SPI, as a screen reader does.

  atspi_reader.py tree PID                 one line per object: depth, role, name, description,
                                           states, actions (tab-separated; lists comma-separated)
  atspi_reader.py act PID NAME ACTION [GO]  does ACTION on the first object named NAME; prints
                                           "done" or "refused". With GO, finds it, prints
                                           "found" and acts once the file GO exists
  atspi_reader.py listen PID SECONDS TEXT  prints "ready", then every announcement (a name given
                                           to an object with the alert or notification role, or
                                           GTK's announcement signal) until TEXT has been heard
                                           or SECONDS have passed
  atspi_reader.py focus PID SECONDS NAME   prints "ready", then "role<TAB>name" of every object
                                           that gains the focus, until one named NAME has or
                                           SECONDS have passed

The program under test answers from its main loop, which must keep turning meanwhile.
"""
import os
import sys
import time

import pyatspi
from gi.repository import GLib

KEPT_STATES = {"enabled", "sensitive", "focusable", "focused", "modal", "showing", "visible"}


def find_app(pid, seconds=20):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                pass
        time.sleep(0.1)
    sys.exit("no application with process id %d on the accessibility bus" % pid)


def walk(obj, depth=0):
    yield depth, obj
    for child in obj:
        if child is not None:
            yield from walk(child, depth + 1)


def actions(obj):
    try:
        a = obj.queryAction()
        return [a.getName(i) for i in range(a.nActions)]
    except (NotImplementedError, GLib.Error):  # an insensitive control lists none
        return []


def line(depth, obj):
    states = [pyatspi.stateToString(s) for s in obj.getState().getStates()]
    fields = [str(depth), obj.getRoleName(), obj.name or "", obj.description or "",
              ",".join(s for s in states if s in KEPT_STATES), ",".join(actions(obj))]
    return "\t".join(f.replace("\t", " ").replace("\n", " ") for f in fields)


def tree(pid):
    for depth, obj in walk(find_app(pid)):
        print(line(depth, obj))


def act(pid, name, action, go_file=None):
    for _, obj in walk(find_app(pid)):
        if obj.name == name:
            names = actions(obj)
            if go_file:
                # Found before the test changes the window: a reader holds on to what it found.
                print("found", flush=True)
                deadline = time.monotonic() + 30
                while not os.path.exists(go_file) and time.monotonic() < deadline:
                    time.sleep(0.05)
            try:
                done = obj.queryAction().doAction(names.index(action))
            except (ValueError, GLib.Error):  # an insensitive control's actions are gone
                done = False
            print("done" if done else "refused")
            return
    sys.exit("nothing named %s" % name)


def listen(pid, seconds, text):
    app = find_app(pid)
    # Reading the tree once, as a reader does on start, makes the objects known to both sides.
    for _ in walk(app):
        pass
    heard = []

    def on_event(event):
        try:
            role = event.source.getRoleName()
            if event.type.startswith("object:announcement"):
                said = str(event.any_data)
            elif role in ("alert", "notification"):
                said = event.source.name or ""
            else:
                return
        except Exception:
            return
        said = said.strip()
        print("heard\t" + said, flush=True)
        heard.append(said)
        if said == text:
            pyatspi.Registry.stop()

    pyatspi.Registry.registerEventListener(on_event, "object:property-change:accessible-name",
                                           "object:announcement")
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop())
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    pyatspi.Registry.start()
    if text not in heard:
        sys.exit("did not hear %r" % text)


def focus(pid, seconds, name):
    app = find_app(pid)
    for _ in walk(app):
        pass
    reached = []

    def on_event(event):
        if not event.detail1:
            return
        try:
            if event.source.getApplication().get_process_id() != pid:
                return
            role, said = event.source.getRoleName(), event.source.name or ""
        except Exception:
            return
        print(role + "\t" + said, flush=True)
        if said == name:
            reached.append(said)
            pyatspi.Registry.stop()

    pyatspi.Registry.registerEventListener(on_event, "object:state-changed:focused")
    GLib.timeout_add(int(seconds * 1000), lambda: pyatspi.Registry.stop())
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    pyatspi.Registry.start()
    if not reached:
        sys.exit("nothing named %r got the focus" % name)


if __name__ == "__main__":
    command, pid = sys.argv[1], int(sys.argv[2])
    if command == "tree":
        tree(pid)
    elif command == "act":
        act(pid, sys.argv[3], sys.argv[4], sys.argv[5] if len(sys.argv) > 5 else None)
    elif command == "listen":
        listen(pid, float(sys.argv[3]), sys.argv[4])
    elif command == "focus":
        focus(pid, float(sys.argv[3]), sys.argv[4])
    else:
        sys.exit("unknown command " + command)
