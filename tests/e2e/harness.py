"""End-to-end harness: the real client in a real window on its own virtual display, the real
server on a loopback address with a temporary database, input through xdotool and screenshots
kept as artifacts.

The client always talks to port 7777, so every journey gives its server an address of its own
in 127.0.0.0/8; journeys can then run side by side.
"""
import ctypes
import os
import random
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import time

CLIENT = os.environ.get("HW_CLIENT", "")
SERVER = os.environ.get("HW_SERVER", "")
SEED = os.environ.get("HW_SEED", "")
ARTIFACTS = os.environ.get("HW_ARTIFACTS", os.path.join(tempfile.gettempdir(), "hexwarden-e2e"))
PORT = 7777
WINDOW_W, WINDOW_H = 1024, 768


def _die_with_parent():
    # A journey killed by its time limit must not leave its server, client or display behind.
    ctypes.CDLL("libc.so.6", use_errno=True).prctl(1, 9)  # PR_SET_PDEATHSIG, SIGKILL


def wait_until(predicate, timeout, what, interval=0.1):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(interval)
    raise AssertionError(f"timed out after {timeout}s waiting for {what}")


# SIGTERM, then SIGKILL after `grace` seconds; returns once the process is gone.
def _terminate(proc, grace):
    if proc and proc.poll() is None:
        proc.terminate()
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def free_loopback_address():
    for _ in range(200):
        host = f"127.0.{random.randint(1, 254)}.{random.randint(2, 254)}"
        with socket.socket() as s:
            try:
                s.bind((host, PORT))
                return host
            except OSError:
                continue
    raise RuntimeError("no free loopback address for port 7777")


class Display:
    """An Xvfb display of its own, so journeys never see each other's windows."""

    def __init__(self):
        self.number = None
        self.proc = None
        self.bound = set()

    def start(self):
        for _ in range(50):
            n = random.randint(100, 999)
            if os.path.exists(f"/tmp/.X11-unix/X{n}") or os.path.exists(f"/tmp/.X{n}-lock"):
                continue
            self.proc = subprocess.Popen(
                ["Xvfb", f":{n}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, preexec_fn=_die_with_parent)
            # Ours only when its lock names our Xvfb: two journeys that picked the same number at once
            # would otherwise each take the one that won for their own.
            try:
                wait_until(lambda: self._owns(n) or self.proc.poll() is not None, 10, "Xvfb")
            except AssertionError:
                self.proc.kill()
                continue
            if self.proc.poll() is None:
                self.number = n
                return self
        raise RuntimeError("could not start Xvfb")

    # The keysym of `ch` once a key of this display's layout holds it with its case pair. Keys are
    # bound for good (the display keeps its layout because it never resets), so a client reads a
    # binding that no longer changes.
    def keysym_for(self, ch):
        keysym = f"U{ord(ch):04X}"
        if ch.lower() in self.bound:
            return keysym
        free = subprocess.run(["xmodmap", "-pke"], capture_output=True, text=True, check=True,
                              env=self.env, timeout=20).stdout
        spare = [line.split()[1] for line in free.splitlines() if len(line.split()) == 3]
        spare = [code for code in spare if int(code) > 8]
        if not spare:
            raise RuntimeError("no spare key for " + ch)
        pair = [c if len(c) == 1 else ch for c in (ch.lower(), ch.upper())]  # "ß" has no one-letter capital
        subprocess.run(["xmodmap", "-e", f"keycode {spare[0]} = U{ord(pair[0]):04X} U{ord(pair[1]):04X}"],
                       check=True, env=self.env, timeout=20)
        self.bound.add(ch.lower())
        return keysym

    def _owns(self, n):
        try:
            with open(f"/tmp/.X{n}-lock") as f:
                owner = int(f.read().strip() or 0)
        except (OSError, ValueError):
            return False
        return owner == self.proc.pid and os.path.exists(f"/tmp/.X11-unix/X{n}")

    @property
    def env(self):
        env = dict(os.environ)
        env["DISPLAY"] = f":{self.number}"
        return env

    def stop(self):
        _terminate(self.proc, 5)


class Server:
    def __init__(self, workdir, host, args=()):
        self.db = os.path.join(workdir, "world.db")
        self.log_path = os.path.join(workdir, "server.log")
        self.host = host
        self.args = list(args)
        self.proc = None

    def start(self):
        self.log = open(self.log_path, "ab")
        self.proc = subprocess.Popen([SERVER, "--db", self.db, "--listen", self.host, "--port", str(PORT), *self.args],
                                     stdout=self.log, stderr=subprocess.STDOUT, preexec_fn=_die_with_parent)

        def listening():
            with socket.socket() as s:
                s.settimeout(0.2)
                return s.connect_ex((self.host, PORT)) == 0
        wait_until(listening, 15, "the server to listen")
        return self

    def stop(self):
        _terminate(self.proc, 10)
        self.log.close()

    def log_text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    # The names of the things of one type, as the server stored them (bytes).
    def stored_names(self, thing_type):
        return [row[0] if isinstance(row[0], bytes) else row[0].encode("utf-8")
                for row in self.query("SELECT name FROM things WHERE type = ? ORDER BY id", (thing_type,))]

    # Rows of a read-only query of the server's database.
    def query(self, sql, args=()):
        with sqlite3.connect(f"file:{self.db}?mode=ro", uri=True) as db:
            return db.execute(sql, args).fetchall()

    # `member`, a (name, password) pair, asks to join the world and is accepted by its owner.
    def seed_world(self, account, password, world, member=None):
        self._seed([self.host, str(PORT), account, password, world, *(member or ())], world, 30)

    # The world painted out to its last level by its owner, some 52,000 hexes.
    def paint_world(self, account, password, world):
        self._seed(["--paint", self.host, str(PORT), account, password, world], world, 120)

    def _seed(self, args, world, timeout):
        out = subprocess.run([SEED, *args], capture_output=True, text=True, timeout=timeout)
        if out.returncode != 0:
            raise AssertionError(f"seeding {world!r} failed: {out.stdout}{out.stderr}")


class Client:
    def __init__(self, display, workdir, host, name="client", extra_env=None):
        self.display = display
        self.host = host
        self.config_home = os.path.join(workdir, "config")
        self.extra_env = extra_env or {}
        self.log_path = os.path.join(workdir, f"{name}.log")
        self.proc = None
        self.window = None
        self.origin = (0, 0)

    # `command` runs another windowed program (a test scene) in the client's place.
    def start(self, command=None):
        self.log = open(self.log_path, "wb")
        env = self.display.env
        env["PYTHONUNBUFFERED"] = "1"
        # The servers a journey trusts are its own business: a known_servers file of its own.
        env["XDG_CONFIG_HOME"] = self.config_home
        env.update(self.extra_env)
        self.proc = subprocess.Popen(command or [CLIENT, self.host], stdout=self.log,
                                     stderr=subprocess.STDOUT, env=env, preexec_fn=_die_with_parent)
        self.window = wait_until(self._find_window, 20, "the client window")
        geometry = self.xdotool("getwindowgeometry", "--shell", self.window)
        values = dict(line.split("=", 1) for line in geometry.split())
        self.origin = (int(values["X"]), int(values["Y"]))
        self.size = (int(values["WIDTH"]), int(values["HEIGHT"]))
        self.move(WINDOW_W // 2, WINDOW_H // 2)
        return self

    def _find_window(self):
        if self.proc.poll() is not None:
            raise AssertionError(f"the client exited with {self.proc.returncode}: {self.output()}")
        out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid)],
                             capture_output=True, text=True, env=self.display.env)
        ids = out.stdout.split()
        return ids[0] if ids else None

    def xdotool(self, *args):
        out = subprocess.run(["xdotool", *args], capture_output=True, text=True, env=self.display.env,
                             timeout=20)
        return out.stdout.strip()

    def output(self):
        self.log.flush()
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def wait_for_output(self, text, timeout=15):
        return wait_until(lambda: text in self.output(), timeout, f"{text!r} in the client's output")

    def wait_for_output_count(self, text, count, timeout=15):
        return wait_until(lambda: self.output().count(text) >= count, timeout,
                          f"{count} times {text!r} in the client's output")

    # A line that begins with `prefix`: the GUI's own lines, not the receive thread's echo of a message.
    def wait_for_line(self, prefix, timeout=15):
        return wait_until(lambda: any(line.startswith(prefix) for line in self.output().splitlines()),
                          timeout, f"a line starting {prefix!r} in the client's output")

    def title(self):
        return self.xdotool("getwindowname", self.window)

    def wait_for_title(self, title, timeout=10):
        return wait_until(lambda: self.title() == title, timeout, f"window title {title!r}")

    # Input. raylib sees a press only if the button or key stays down for a frame or more.
    def move(self, x, y):
        self.xdotool("mousemove", str(self.origin[0] + x), str(self.origin[1] + y))
        time.sleep(0.1)

    def click(self, x, y):
        self.move(x, y)
        self.xdotool("mousedown", "1")
        time.sleep(0.15)
        self.xdotool("mouseup", "1")
        time.sleep(0.15)

    # Pressed at the first point, moved through the rest, released at the last. Held for frames at
    # each end: raylib must see the press before the pointer moves, or the drag starts late. Button 3
    # is the right one, which moves the map.
    def drag(self, points, button="1"):
        self.move(*points[0])
        self.xdotool("mousedown", button)
        time.sleep(0.15)
        for x, y in points[1:]:
            self.move(x, y)
        time.sleep(0.15)
        self.xdotool("mouseup", button)
        time.sleep(0.15)

    # One notch of the wheel: towards the user (button 5) or away (button 4).
    def wheel(self, x, y, towards_user=True):
        self.move(x, y)
        button = "5" if towards_user else "4"
        self.xdotool("mousedown", button)
        time.sleep(0.05)
        self.xdotool("mouseup", button)
        time.sleep(0.15)

    def key(self, name):
        self.xdotool("keydown", name)
        time.sleep(0.12)
        self.xdotool("keyup", name)
        time.sleep(0.12)

    # As a person types: runs of ASCII in one go at xdotool's pace (a key every 12 ms, several keys a
    # frame, Shift and its letter together). A letter beyond ASCII is typed from the display's own
    # layout, as on a keyboard that has it: xdotool's way (bind a spare key for one press, then
    # unbind it) races the client, which may read the key after it is unbound and get nothing.
    def type(self, text):
        run = ""
        for ch in text:
            if ord(ch) < 128:
                run += ch
                continue
            if run:
                self.xdotool("type", "--delay", "12", run)
                run = ""
            self.xdotool("key", "--delay", "100", self.display.keysym_for(ch))
        if run:
            self.xdotool("type", "--delay", "12", run)

    def screenshot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        path = os.path.join(ARTIFACTS, f"{name}.png")
        subprocess.run(["import", "-window", "root", path], check=True, env=self.display.env, timeout=20)
        return Screenshot(path, self.origin)

    # The screen drawn once `predicate(shot)` holds: frames lag behind input on a loaded machine.
    def wait_for_screen(self, name, predicate, timeout=10):
        return wait_until(lambda: (lambda shot: shot if predicate(shot) else None)(self.screenshot(name)),
                          timeout, f"the screen {name!r}", interval=0.3)

    def close(self):
        if self.proc and self.proc.poll() is None:
            # Escape is the window's own way out; the process then ends as a user would see it.
            self.move(WINDOW_W // 2, WINDOW_H // 2)
            self.xdotool("windowfocus", self.window)
            # A focused text field takes the first Escape and keeps its text; the next one closes.
            for _ in range(2):
                self.key("Escape")
                try:
                    self.proc.wait(5)
                    break
                except subprocess.TimeoutExpired:
                    continue
            if self.proc.poll() is None:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        return self.proc.returncode


class Screenshot:
    """Pixels of a screenshot, in window coordinates."""

    def __init__(self, path, origin):
        self.path = path
        self.origin = origin
        out = subprocess.run(["convert", path, "-depth", "8", "rgb:-"], capture_output=True, check=True,
                             timeout=20)
        size = subprocess.run(["identify", "-format", "%w %h", path], capture_output=True, text=True,
                              check=True).stdout.split()
        self.width, self.height = int(size[0]), int(size[1])
        self.data = out.stdout

    def pixel(self, x, y):
        gx, gy = self.origin[0] + x, self.origin[1] + y
        i = (gy * self.width + gx) * 3
        return tuple(self.data[i:i + 3])

    # Centre of the pixels in `rect` that satisfy `predicate`, or None.
    def find(self, rect, predicate):
        x0, y0, w, h = rect
        hits = [(x, y) for y in range(y0, y0 + h) for x in range(x0, x0 + w) if predicate(self.pixel(x, y))]
        if not hits:
            return None
        return (sum(x for x, _ in hits) // len(hits), sum(y for _, y in hits) // len(hits))

    def count(self, rect, predicate):
        x0, y0, w, h = rect
        return sum(1 for y in range(y0, y0 + h) for x in range(x0, x0 + w) if predicate(self.pixel(x, y)))


# Colours of the world's tables as the map draws them.
TROPICAL = (8, 106, 6)
WILDERNESS = (181, 63, 46)
CIVILIZATION = (167, 153, 4)
FOREST = (21, 79, 22)
PLAIN = (60, 109, 33)
SETTLED_FIELDS = (149, 182, 59)
SAND = (200, 180, 104)
WATER = (32, 62, 149)
ROAD = (130, 115, 89)


def near(colour, target, tolerance=24):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, target))


class Journey:
    """One client, one server, one display; everything stopped and kept as artifacts at the end."""

    def __init__(self, name, server_args=()):
        self.name = name
        self.workdir = tempfile.mkdtemp(prefix=f"hw-{name}-")
        self.host = free_loopback_address()
        self.display = Display()
        self.server = Server(self.workdir, self.host, server_args)
        self.client = None
        self.others = []
        self.second_clients = []
        self.second_logs = []

    def __enter__(self):
        self.display.start()
        self.server.start()
        return self

    def start_client(self, extra_env=None):
        self.client = Client(self.display, self.workdir, self.host, extra_env=extra_env).start()
        return self.client

    # Another client on a display of its own, so that the two windows never cover each other.
    def start_second_client(self, name):
        display = Display().start()
        self.others.append(display)
        client = Client(display, self.workdir, self.host, name).start()
        self.second_clients.append(client)
        self.second_logs.append(f"{name}.log")
        return client

    def __exit__(self, *exc):
        try:
            for client in [self.client, *self.second_clients]:
                if client:
                    client.close()
            self.server.stop()
        finally:
            for display in [self.display, *self.others]:
                display.stop()
            os.makedirs(ARTIFACTS, exist_ok=True)
            for log in ("client.log", "server.log", *self.second_logs):
                src = os.path.join(self.workdir, log)
                if os.path.exists(src):
                    shutil.copy(src, os.path.join(ARTIFACTS, f"{self.name}-{log}"))
            shutil.rmtree(self.workdir, ignore_errors=True)
        return False
