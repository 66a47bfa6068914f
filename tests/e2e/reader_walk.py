#!/usr/bin/python3
"""Drives the running program as a screen reader would, over AT-SPI: every shown control of every
page and of the settings dialog has a role and a name; Tab visits each focusable control of the
main window and of the dialog once, in order; 星河音乐 is installed through its row's 安装 button
and the row's name says so. Usage: reader_walk.py WINDOW_ID (the X window, for the keys)."""

import subprocess
import sys
import time

import pyatspi

WINDOW = sys.argv[1]
failures = []


def fail(text):
    failures.append(text)
    print("FAIL:", text, file=sys.stderr)


def wait_for(what, probe, seconds=30):
    """probe() until it gives something true; None after `seconds`."""
    end = time.monotonic() + seconds
    while True:
        try:
            found = probe()
        except Exception:  # an object that went while it was read
            found = None
        if found:
            return found
        if time.monotonic() > end:
            fail("timed out waiting for " + what)
            return None
        time.sleep(0.1)


def states(o):
    return o.getState()


def shown(o):
    return states(o).contains(pyatspi.STATE_SHOWING)


def children(o):
    out = []
    for i in range(o.childCount):
        c = o.getChildAtIndex(i)
        if c is not None:
            out.append(c)
    return out


def walk(o, parents=()):
    """Every shown object below `o`, with the objects above it."""
    for c in children(o):
        if not shown(c):
            continue
        yield c, parents
        yield from walk(c, parents + (c,))


def the_app():
    desktop = pyatspi.Registry.getDesktop(0)
    for a in children(desktop):
        if a.name == "Tessaly":
            return a
    return None


def window(app, role):
    for w in children(app):
        if w.getRole() == role and shown(w):
            return w
    return None


def find(root, role, name=None, prefix=None):
    for o, _ in walk(root):
        if o.getRole() != role:
            continue
        if name is not None and o.name != name:
            continue
        if prefix is not None and not o.name.startswith(prefix):
            continue
        return o
    return None


def press(o):
    action = o.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    for wanted in ("press", "toggle", "Press", "Toggle"):
        if wanted in names:
            action.doAction(names.index(wanted))
            return
    fail(f"{o.getRoleName()} '{o.name}' has no press or toggle action: {names}")


def keys(*names):
    subprocess.run(["xdotool", "key", "--clearmodifiers", *names], check=True)


def check_names(root, where):
    """Every shown object has a role and a non-empty name."""
    seen = 0
    for o, _ in walk(root):
        seen += 1
        if o.getRole() in (pyatspi.ROLE_INVALID, pyatspi.ROLE_UNKNOWN):
            fail(f"{where}: an object without a role: '{o.name}'")
        if not o.name.strip():
            fail(f"{where}: a {o.getRoleName()} without a name")
    if seen < 3:
        fail(f"{where}: only {seen} objects in the tree")


def identity(o, parents):
    """What a control is called where the reader meets it: its row's application, its role, its
    name; outside rows its place too (two 更改 buttons)."""
    row = next((p for p in reversed(parents) if p.getRole() == pyatspi.ROLE_LIST_ITEM), None)
    if row is not None:
        return (row.name.split(",")[0], o.getRoleName(), o.name)
    e = o.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return ("", o.getRoleName(), o.name, e.x, e.y)


def focused(root):
    root.clearCache()
    for o, parents in walk(root):
        if states(o).contains(pyatspi.STATE_FOCUSED):
            return identity(o, parents)
    return None


def focusable(root):
    """The controls Tab should reach; the category column counts once (its arrows move inside)."""
    out = set()
    for o, parents in walk(root):
        if not states(o).contains(pyatspi.STATE_FOCUSABLE):
            continue
        if o.getRole() == pyatspi.ROLE_PAGE_TAB and not states(o).contains(pyatspi.STATE_CHECKED):
            continue
        out.add(identity(o, parents))
    return out


def check_tab_cycle(root, where, first, last, limit=400):
    """Tab from nothing focused round to the first control again: each once, all of them."""
    expected = focusable(root)
    order = []
    for _ in range(limit):
        before = order[-1] if order else None
        keys("Tab")
        now = wait_for(f"{where}: the focus to move on from {before}",
                       lambda: (lambda f: f if f and f != before else None)(focused(root)), 10)
        if now is None:
            return order
        if order and now == order[0]:
            break
        if now in order:
            fail(f"{where}: Tab came to {now} twice before going round: {order}")
            return order
        order.append(now)
    else:
        fail(f"{where}: Tab did not come round in {limit} presses")
    missing = expected - set(order)
    if missing:
        fail(f"{where}: Tab never reached {sorted(missing)}")
    if not order or order[0][1:3] != first:
        fail(f"{where}: Tab started at {order[:1]}, not {first}")
    if not order or order[-1][1:3] != last:
        fail(f"{where}: Tab ended at {order[-1:]}, not {last}")
    print(f"{where}: Tab visits {len(order)} controls once each")
    return order


def main():
    subprocess.run(["xdotool", "windowfocus", "--sync", WINDOW], check=False)
    app = wait_for("Tessaly on the accessibility bus", the_app)
    if app is None:
        return
    frame = wait_for("the main frame", lambda: window(app, pyatspi.ROLE_FRAME))
    if frame is None:
        return
    if not frame.name:
        fail("the main window has no name")
    wait_for("the row of 星河音乐", lambda: find(frame, pyatspi.ROLE_LIST_ITEM, prefix="星河音乐,"))
    check_names(frame, "the first category")

    # The main window's Tab order: search box first, the caption's close button last.
    order = check_tab_cycle(frame, "main window", ("text", "搜索"), ("push button", "关闭"))
    names = [o[2] for o in order]
    for before, after in (("搜索", "推荐安装"), ("推荐安装", "全选"), ("全选", "星河音乐"), ("安装", "一键安装"),
                          ("一键安装", "返回"), ("最小化", "关闭")):
        if before in names and after in names and names.index(before) > names.index(after):
            fail(f"main window: Tab reaches {after} before {before}")

    # Every category page, chosen from the keyboard: Space picks the focused category, Down goes on.
    keys("ctrl+f", "Tab", "Tab")  # the search box, its button, the column
    for index in range(17):
        tab = wait_for(f"category {index} focused", lambda: (lambda f: f if f and f[1] == "page tab" else None)(
            focused(frame)))
        if tab is None:
            break
        keys("space")
        picked = wait_for(f"the page {tab[2]}", lambda: find(frame, pyatspi.ROLE_PAGE_TAB, name=tab[2]) if states(
            find(frame, pyatspi.ROLE_PAGE_TAB, name=tab[2])).contains(pyatspi.STATE_CHECKED) else None)
        if picked is None:
            break
        check_names(frame, f"the category {tab[2]}")
        if index < 16:
            keys("Down")
            wait_for(f"the focus to leave {tab[2]}", lambda: focused(frame) != tab)
    # Up to the first category again (scrolled back into view) and pick it.
    for _ in range(16):
        keys("Up")
    wait_for("推荐安装 focused", lambda: (focused(frame) or ("",) * 3)[2] == "推荐安装")
    keys("space")

    # The detail page; Alt+Left goes back. Tab walked the rows to the list's end: Up in a row goes
    # back to the first.
    wait_for("推荐安装 picked", lambda: states(find(frame, pyatspi.ROLE_PAGE_TAB, name="推荐安装")).contains(
        pyatspi.STATE_CHECKED))
    keys("ctrl+f", "Tab", "Tab", "Tab", "Tab", "Tab")  # past the column and 全选, into a row
    wait_for("a row's control focused", lambda: (focused(frame) or ("",))[0])
    for _ in range(20):
        if find(frame, pyatspi.ROLE_LIST_ITEM, prefix="星河音乐,"):
            break
        keys("Up")
    row = wait_for("the row of 星河音乐", lambda: find(frame, pyatspi.ROLE_LIST_ITEM, prefix="星河音乐,"))
    press(find(row, pyatspi.ROLE_PUSH_BUTTON, name="星河音乐"))
    wait_for("the detail page", lambda: find(frame, pyatspi.ROLE_LIST, name="软件详情"))
    check_names(frame, "the detail page")
    keys("alt+Left")
    wait_for("the way back from the detail page", lambda: find(frame, pyatspi.ROLE_LIST, name="软件详情") is None)

    # The search results, and a search that finds nothing; Ctrl+F goes to the search box.
    keys("ctrl+f")
    box = wait_for("the search box focused", lambda: (lambda b: b if b and states(b).contains(
        pyatspi.STATE_FOCUSED) else None)(find(frame, pyatspi.ROLE_TEXT, name="搜索")))
    for word, what in (("音乐", "the search results"), ("没有这个软件", "the empty search")):
        if box is None:
            break
        box.queryEditableText().setTextContents(word)
        press(find(frame, pyatspi.ROLE_PUSH_BUTTON, name="搜索"))
        if what == "the search results":
            wait_for(what, lambda: find(frame, pyatspi.ROLE_LIST_ITEM, prefix="星河音乐,") and
                     not find(frame, pyatspi.ROLE_LIST_ITEM, prefix="芯动显卡驱动,"))
        else:
            wait_for(what, lambda: find(frame, pyatspi.ROLE_LABEL, name="很抱歉没有找到相关软件"))
        check_names(frame, what)
    subprocess.run(["xdotool", "windowfocus", "--sync", WINDOW], check=False)
    keys("ctrl+f")
    wait_for("the search box focused again", lambda: focused(frame) and focused(frame)[2] == "搜索")
    keys("Tab", "BackSpace")  # Backspace outside the edit goes back
    wait_for("the way back from the empty search",
             lambda: find(frame, pyatspi.ROLE_LIST_ITEM, prefix="星河音乐,"))

    # The settings dialog.
    press(find(frame, pyatspi.ROLE_PUSH_BUTTON, name="设置"))
    dialog = wait_for("the settings dialog", lambda: window(app, pyatspi.ROLE_DIALOG))
    if dialog is not None:
        if dialog.name != "设置中心":
            fail(f"the settings dialog is called '{dialog.name}'")
        check_names(dialog, "the settings dialog")
        check_tab_cycle(dialog, "settings dialog", ("text", "统一安装目录"), ("push button", "关闭"))
        press(find(dialog, pyatspi.ROLE_PUSH_BUTTON, name="关闭"))
        wait_for("the settings dialog to close", lambda: window(app, pyatspi.ROLE_DIALOG) is None)

    # Install 星河音乐 through its row and hear the row become installed.
    row = wait_for("the row of 星河音乐", lambda: find(frame, pyatspi.ROLE_LIST_ITEM, prefix="星河音乐,"))
    if row is None:
        return
    install = find(row, pyatspi.ROLE_PUSH_BUTTON, name="安装")
    if install is None:
        fail(f"no 安装 button in the row '{row.name}'")
        return
    press(install)
    heard = []

    def installed():
        frame.clearCache()
        r = find(frame, pyatspi.ROLE_LIST_ITEM, prefix="星河音乐,")
        if r is not None and (not heard or heard[-1] != r.name):
            heard.append(r.name)
        return r is not None and r.name.endswith("已安装")

    wait_for("the row to say 已安装", installed, 120)
    print("the row said:", " → ".join(heard))
    if not any(("下载" in h or "安装" in h) and "未安装" not in h and "已安装" not in h for h in heard) and len(heard) < 2:
        fail(f"the row never told of its progress: {heard}")

    # 我的软件: the installed application and its history row, every control named.
    entry = find(frame, pyatspi.ROLE_PUSH_BUTTON, name="我的软件")
    if entry is None:
        fail("no 我的软件 button")
        return
    press(entry)
    wait_for("the installed software page", lambda: (frame.clearCache() or True) and
             find(frame, pyatspi.ROLE_LIST, name="安装记录"))
    check_names(frame, "the installed software page")


main()
if failures:
    sys.exit(1)
print("reader walk passed")
