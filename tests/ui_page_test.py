#!/usr/bin/env python3
"""eqctl ui as a person and as a stranger meet it, in a temporary store.

  ui_page_test.py http EQCTL             who may use the server, over plain HTTP,
                                         and its answers for the live levels
  ui_page_test.py browser EQCTL ARTIFACTS the page in headless Chromium, driven
                                         through chromedriver's WebDriver, with
                                         the live levels of an eqhost (beside
                                         EQCTL) that plays a tone; a screenshot
                                         goes into ARTIFACTS

Every program it starts it stops again by its process id, and each wait is
bounded. Exit status 0 when every check held.
"""

import base64
import fcntl
import json
import os
import selectors
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

ARROW_UP = "\ue013"  # WebDriver's key code
ELEMENT = "element-6066-11e4-a52e-4f735466cecf"  # the W3C element key


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok  ", what)


def wait_for(condition, what, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    raise Failure("timed out after %d s: %s" % (seconds, what))


class Store:
    """A fresh EQ_HOME, the two files a settings program writes there, a
    runtime folder of its own, where players publish their levels, and the
    user presets in a fresh XDG_CONFIG_HOME beside it."""

    def __init__(self, folder):
        self.home = os.path.join(folder, "store")
        os.makedirs(self.home, mode=0o700)
        self.value = os.path.join(self.home, "registry/Software/Equalizer/EQSettings")
        self.event = os.path.join(self.home, "events/EQSettingsChanged")
        self.runtime = os.path.join(folder, "runtime")
        os.makedirs(self.runtime, mode=0o700)
        self.levels = os.path.join(self.runtime, "dizuvuzivaz", "levels")
        config = os.path.join(folder, "config")
        self.presets = os.path.join(config, "dizuvuzivaz/presets")
        self.environment = dict(os.environ, EQ_HOME=self.home, XDG_RUNTIME_DIR=self.runtime,
                                XDG_CONFIG_HOME=config)

    def words(self):
        with open(self.value, "rb") as file:
            data = file.read()
        return struct.unpack("<14i", data) if len(data) == 56 else None

    def signal_word(self):
        try:
            with open(self.event, "rb") as file:
                data = file.read(4)
        except FileNotFoundError:
            return 0
        return struct.unpack("<I", data)[0] if len(data) == 4 else 0

    def consume_signal(self):
        """What the engine's poll does: the word back to zero."""
        with open(self.event, "r+b") as file:
            file.write(b"\0\0\0\0")


# A publisher's record of live levels, as eqhost and the plugins write it:
# magic, sequence, start and measurement (ns of the wall clock), rate, ten
# levels, a reserved word and the source, in the machine's byte order.
RECORD = struct.Struct("=8sQqqi10ii64s")


def publish_record(store, name, levels, source, started_ns_ago, age_ns=0, rate=44100):
    """Writes a record into the store's levels folder, whole, as a publisher does."""
    os.makedirs(store.levels, mode=0o700, exist_ok=True)
    now = time.time_ns()
    record = RECORD.pack(b"EQLEVEL1", 1, now - started_ns_ago, now - age_ns, rate, *levels, 0,
                         source)
    temporary = os.path.join(store.levels, "." + name + ".new")
    with open(os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as file:
        file.write(record)
    os.rename(temporary, os.path.join(store.levels, name))


class Server:
    """eqctl ui, running until stopped; its page's address from its first line."""

    def __init__(self, eqctl, store, *arguments):
        # Its notes in a file: a pipe nobody reads could fill and stall it.
        self.errors = tempfile.TemporaryFile()
        self.process = subprocess.Popen(
            [eqctl, "ui", *arguments], env=store.environment, stdout=subprocess.PIPE,
            stderr=self.errors, stdin=subprocess.DEVNULL)
        line = read_line(self.process.stdout, 15)
        marker = "http://"
        if marker not in line:
            self.stop()
            raise Failure("eqctl ui printed no address: %r" % line)
        self.url = line[line.index(marker):].split()[0]
        self.origin = self.url.split("/?")[0]
        self.token = self.url.split("token=")[1]
        self.host = self.origin[len(marker):]

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        return self.process.returncode

    def error_text(self):
        self.errors.seek(0)
        return self.errors.read().decode(errors="replace")


def read_line(stream, seconds):
    selector = selectors.DefaultSelector()
    selector.register(stream, selectors.EVENT_READ)
    line = b""
    deadline = time.monotonic() + seconds
    while not line.endswith(b"\n") and time.monotonic() < deadline:
        if not selector.select(max(0, deadline - time.monotonic())):
            break
        byte = os.read(stream.fileno(), 1)
        if not byte:
            break
        line += byte
    return line.decode(errors="replace")


def read_lines(stream, seconds):
    """The lines a program prints within `seconds` of silence at most."""
    lines = []
    while True:
        line = read_line(stream, seconds)
        if not line:
            return lines
        lines.append(line)


def request(url, method="GET", headers=None, body=None):
    """(status, headers, body) of one plain HTTP request."""
    data = None if body is None else body.encode()
    req = urllib.request.Request(url, data=data, method=method, headers=headers or {})
    try:
        with urllib.request.urlopen(req, timeout=10) as response:
            return response.status, response.headers, response.read().decode()
    except urllib.error.HTTPError as error:
        return error.code, error.headers, error.read().decode()


def ipv4_addresses():
    """The IPv4 address of each of this machine's interfaces that has one."""
    found = []
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        for _, name in socket.if_nameindex():
            try:
                request_bytes = struct.pack("256s", name[:15].encode())
                answer = fcntl.ioctl(probe.fileno(), 0x8915, request_bytes)  # SIOCGIFADDR
            except OSError:
                continue
            found.append(socket.inet_ntoa(answer[20:24]))
    return found


def is_open(connection):
    """Whether the other end has not closed `connection`: nothing to read yet."""
    try:
        return connection.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def run_eqctl(eqctl, store, *arguments):
    result = subprocess.run([eqctl, *arguments], env=store.environment, capture_output=True,
                            text=True, timeout=30)
    if result.returncode != 0:
        raise Failure("eqctl %s: %s" % (" ".join(arguments), result.stderr.strip()))
    return result.stdout


def http_checks(eqctl, folder):
    store = Store(folder)
    run_eqctl(eqctl, store, "preset", "flat")
    store.consume_signal()
    server = Server(eqctl, store)
    try:
        token = {"X-EQ-Token": server.token}
        json_type = {"Content-Type": "application/json"}
        change = json.dumps({"band": 2, "level": 7})

        status, headers, page = request(server.url)
        check(status == 200 and "app.js?token=" + server.token in page,
              "the page with its token; its files are asked for with the token")
        check("default-src 'none'" in headers.get("Content-Security-Policy", "")
              and headers.get("Referrer-Policy") == "no-referrer",
              "nothing loads from elsewhere and the token never leaves in a referrer")
        check(request(server.origin + "/app.js?token=" + server.token)[0] == 200,
              "the script with the token")
        for path in ["/", "/app.js", "/api/state", "/api/presets", "/api/settings-file",
                     "/api/levels", "/favicon.ico"]:
            check(request(server.origin + path)[0] == 403, "403 without the token: GET " + path)
        check(request(server.origin + "/?token=" + "0" * 64)[0] == 403, "403 with a wrong token")
        check(request(server.origin + "/?token=" + server.token[:-1])[0] == 403,
              "403 with the token cut short")
        # A page whose name was rebound to 127.0.0.1 sends its own name.
        for host in ["attacker.example", "attacker.example:" + server.host.split(":")[1],
                     "127.0.0.1:1", ""]:
            check(request(server.url, headers={"Host": host})[0] == 403,
                  "403 for the Host header %r" % host)
        check(request(server.url.replace("127.0.0.1", "localhost"))[0] == 200,
              "localhost names the server too")

        # Changes: only with the token in the header, and from no other origin.
        posted = server.origin + "/api/settings"
        check(request(posted + "?token=" + server.token, "POST", json_type, change)[0] == 403,
              "403 for a change with the token in the address only (as a form elsewhere sends)")
        check(request(posted, "POST", dict(json_type, Origin="http://attacker.example", **token),
                      change)[0] == 403, "403 for a change from another origin")
        check(request(posted, "POST", dict(json_type, **{"Sec-Fetch-Site": "cross-site"}, **token),
                      change)[0] == 403, "403 for a change that the browser calls cross-site")
        check(request(posted, "OPTIONS", {"Origin": "http://attacker.example"})[0] == 403,
              "no answer to another origin's preflight")
        check(store.words()[2 + 2] == 0 and store.signal_word() == 0,
              "none of these changed the value or raised the signal")

        # 2^64 - 16 read as a signed number would be -16; 2^64 - 1 would be -1.
        wraps = "18446744073709551600"
        before = store.words()
        for body, says in [('{"band": 2, "level": 17}', "level"), ('{"preamp": 1.5}', "preamp"),
                           ('{"bands": [1, 2]}', "bands"), ('{"volume": 3}', "unknown key"),
                           ("not json", "JSON"), ('{"preset": "nonesuch"}', "preset"),
                           ('{"preset": "rokc"}', "no such preset; did you mean rock?"),
                           ('{"preamp": %s}' % wraps, "preamp"),
                           ('{"preamp": -16.0}', "preamp"),
                           ('{"bands": [%s, 0, 0, 0, 0, 0, 0, 0, 0, 0]}' % wraps, "bands"),
                           ('{"band": 2, "level": %s}' % wraps, "level"),
                           ('{"band": 18446744073709551615, "level": 1}', "band"),
                           ('{"band": 2.0, "level": 1}', "band")]:
            status, _, text = request(posted, "POST", dict(json_type, **token), body)
            check(status == 400 and says in json.loads(text)["error"], "400 for " + body)
        check(store.words() == before and store.signal_word() == 0,
              "a refused change stored nothing and raised no signal")

        status, _, text = request(posted, "POST",
                                  dict(json_type, Origin=server.origin, **token), change)
        check(status == 200 and json.loads(text)["bands"][2] == 7, "a change from the page itself")
        check(store.words()[2 + 2] == 7 and store.signal_word() != 0,
              "it is stored, and then the signal is raised")

        # The live levels: 404 until a player publishes, then the record of
        # the one that started last, with its source made printable; 404
        # again once it has not been renewed for a second.
        levels_url = server.origin + "/api/levels"
        status, headers, text = request(levels_url, headers=token)
        check(status == 404 and "application/json" in headers.get("Content-Type", "")
              and "error" in json.loads(text), "404 for the levels while nothing publishes")
        publish_record(store, "1-0.levels", list(range(0, 100, 10)), b"LV2 eq10_stereo",
                       started_ns_ago=60 * 10**9)
        publish_record(store, "2-0.levels", [100, 0, 0, 0, 7, 0, 0, 0, 0, 55],
                       'eqhost "caf\u00e9"\t\x1b.wav'.encode(), started_ns_ago=10**9,
                       age_ns=200 * 10**6)
        status, _, text = request(levels_url + "?token=" + server.token)
        shown = json.loads(text) if status == 200 else {}
        check(status == 200 and shown.get("levels") == [100, 0, 0, 0, 7, 0, 0, 0, 0, 55]
              and shown.get("source") == 'eqhost "caf\u00e9"??.wav',
              "the levels of the player that started last, its source printable: %s" % text)
        check(all(isinstance(level, int) for level in shown["levels"])
              and 200 <= shown["age_ms"] < 1000 and shown["rate_hz"] == 44100
              and shown["band_hz"] == [172.3, 344.5, 516.8, 689.1, 861.3, 1033.6, 1205.9,
                                       1550.4, 2067.2, 2756.3],
              "with their age, their rate and what each band reads at it")
        os.remove(os.path.join(store.levels, "2-0.levels"))
        status, _, text = request(levels_url, headers=token)
        check(status == 200 and json.loads(text)["source"] == "LV2 eq10_stereo",
              "then the other player's")
        publish_record(store, "1-0.levels", [50] * 10, b"LV2 eq10_stereo", age_ns=1100 * 10**6,
                       started_ns_ago=60 * 10**9)
        check(request(levels_url, headers=token)[0] == 404,
              "404 once no record has been renewed for a second")

        # Save and load through the page's settings-file calls.
        status, headers, saved = request(server.origin + "/api/settings-file", headers=token)
        check(status == 200 and "band2 = +7" in saved and "attachment" in
              headers.get("Content-Disposition", ""), "save gives the settings file")
        store.consume_signal()
        status, _, text = request(server.origin + "/api/settings-file", "POST",
                                  dict({"Content-Type": "text/plain"}, **token),
                                  saved.replace("band2 = +7", "band2 = -3"))
        check(status == 200 and store.words()[4] == -3 and store.signal_word() != 0,
              "load applies a settings file and raises the signal")
        status, _, text = request(server.origin + "/api/settings-file", "POST",
                                  dict({"Content-Type": "text/plain"}, **token), "preamp = 99\n")
        check(status == 400 and json.loads(text)["error"].startswith("line 1: "),
              "a faulty settings file is refused at its line")

        # The preset menu and the switch: as eqctl preset and set would store them.
        status, _, _ = request(posted, "POST", dict(json_type, **token), '{"preset": "rock"}')
        twin = Store(os.path.join(folder, "twin"))
        run_eqctl(eqctl, twin, "preset", "rock")
        check(status == 200 and store.words() == twin.words(), "a preset as eqctl preset stores it")
        request(posted, "POST", dict(json_type, **token), '{"enabled": false}')
        run_eqctl(eqctl, twin, "set", "--off")
        check(store.words() == twin.words(), "off as eqctl set --off stores it")

        # User presets: saved from the page under the page's rules, listed
        # with the built-ins, applied by name in any case; a refused name
        # makes nothing, not even the folder.
        presets = server.origin + "/api/presets"
        named = lambda name: json.dumps({"name": name})
        check(request(presets, "POST", json_type, named("mine"))[0] == 403 and
              request(presets, "POST", dict(json_type, Origin="http://attacker.example", **token),
                      named("mine"))[0] == 403,
              "saving a preset needs the token in the header and the page's own origin")
        for body, says in [(named("../up"), "another folder"), (named("a\\b"), "another folder"),
                           (named("ROCK"), "a built-in preset has that name"),
                           (named(""), "empty"), (named(".x"), "dot"),
                           ('{"name": 3}', "name"), ('{"name": "x", "more": 1}', "name")]:
            status, _, text = request(presets, "POST", dict(json_type, **token), body)
            check(status == 400 and says in json.loads(text)["error"],
                  "400 for the preset " + body)
        check(not os.path.exists(os.path.dirname(store.presets)),
              "no refused name made the presets folder")
        status, _, text = request(presets, "POST", dict(json_type, **token), named("Mine"))
        listed = json.loads(text)["presets"] if status == 200 else []
        # Switched off just before, and so it says.
        check({"name": "Mine", "kind": "user", "description": "your own, switched off"} in listed and
              {"name": "rock", "kind": "built-in"}.items() <= listed[6].items(),
              "a preset saved from the page is listed as the user's, after the built-ins")
        mine = store.words()
        run_eqctl(eqctl, store, "preset", "flat")
        status, _, _ = request(posted, "POST", dict(json_type, **token), '{"preset": "MINE"}')
        check(status == 200 and store.words() == mine, "and applied by its name in any case")
        with open(os.path.join(store.presets, "broken.eq"), "w") as file:
            file.write("preamp = 3\n")
        status, _, text = request(posted, "POST", dict(json_type, **token), '{"preset": "broken"}')
        check(status == 400 and "cannot be applied: line 2: equalizer is missing" in
              json.loads(text)["error"] and store.words() == mine,
              "a malformed preset file is refused and changes nothing")
        status, _, text = request(presets, headers=token)
        check({"name": "broken", "kind": "user"}.items() <= json.loads(text)["presets"][-2].items()
              and "line 2" in json.loads(text)["presets"][-2]["problem"],
              "and listed with what is wrong with it")

        # The headroom: the state says when the settings can clip, and Auto
        # preamp chooses what eqctl set --auto-preamp chooses.
        clipping = ["set", "--bands", "8,8,0,0,0,0,0,0,0,0", "--preamp", "+6"]
        run_eqctl(eqctl, store, *clipping)
        state = json.loads(request(server.origin + "/api/state", headers=token)[2])
        check(state["peak"]["clips"] and state["peak"]["db"] > 8,
              "the state says these settings can clip, and by how much: %s" % state["peak"])
        status, _, text = request(posted, "POST", dict(json_type, **token),
                                  '{"autoPreamp": true, "preamp": 3}')
        check(status == 400 and "autoPreamp" in json.loads(text)["error"],
              "400 for Auto preamp with a preamp of its own")
        status, _, text = request(posted, "POST", dict(json_type, **token), '{"autoPreamp": true}')
        answer = json.loads(text)
        run_eqctl(eqctl, twin, *clipping)
        said = run_eqctl(eqctl, twin, "set", "--auto-preamp")
        check(status == 200 and store.words() == twin.words() and answer["autoPreamp"]["fits"] and
              answer["autoPreamp"]["preamp"] == store.words()[1] and
              "preamp %+d dB" % store.words()[1] in said and not answer["peak"]["clips"],
              "Auto preamp stores what eqctl set --auto-preamp does: %s" % answer["autoPreamp"])

        # The edges of what a change may hold: whole levels from -16 to +16,
        # bands 0 to 9, a body of at most 65536 bytes; and a change from a
        # page of the same site (another port of this machine) is another
        # page's. Each refusal leaves every word as it was.
        store.consume_signal()
        flat = [0] * 10
        for body, preamp, bands in [
                ({"preamp": 16}, 16, None), ({"preamp": -16}, -16, None),
                ({"band": 0, "level": 16}, None, {0: 16}),
                ({"band": 9, "level": -16}, None, {9: -16}),
                ({"bands": [16] + flat[1:9] + [-16]}, None,
                 {band: (16 if band == 0 else -16 if band == 9 else 0) for band in range(10)})]:
            before = list(store.words())
            status, _, _ = request(posted, "POST", dict(json_type, **token), json.dumps(body))
            expected = before
            if preamp is not None:
                expected[1] = preamp
            for band, level in (bands or {}).items():
                expected[2 + band] = level
            check(status == 200 and list(store.words()) == expected,
                  "200 and stored exactly: %s" % json.dumps(body))
        store.consume_signal()
        before = store.words()
        refusals = [(json.dumps(body), says) for body, says in [
            ({"preamp": 17}, "preamp"), ({"preamp": -17}, "preamp"),
            ({"band": 0, "level": 17}, "level"), ({"band": 9, "level": -17}, "level"),
            ({"bands": [17] + flat[1:]}, "bands"), ({"bands": flat[:9] + [-17]}, "bands"),
            ({"band": -1, "level": 1}, "band"), ({"band": 10, "level": 1}, "band"),
            ({"bands": flat + [0]}, "bands"), ({"bands": flat[:9]}, "bands")]]
        for body, says in refusals:
            status, _, text = request(posted, "POST", dict(json_type, **token), body)
            check(status == 400 and says in json.loads(text)["error"], "400 for " + body)
        check(store.words() == before and store.signal_word() == 0,
              "none of these changed a word, the one after band 9 included, or raised the signal")
        check(request(posted, "POST", dict(json_type, **{"Sec-Fetch-Site": "same-site"}, **token),
                      change)[0] == 403, "403 for a change that the browser calls same-site")
        largest = 65536
        padded = lambda size: '{"preamp": 3' + " " * (size - len('{"preamp": 3}')) + "}"
        for path in ["/api/settings", "/api/settings-file"]:
            status, _, _ = request(server.origin + path, "POST", dict(json_type, **token),
                                   padded(largest + 1))
            check(status == 413, "413 for a body of %d bytes to %s" % (largest + 1, path))
        check(store.words() == before and store.signal_word() == 0,
              "neither changed a word or raised the signal")
        status, _, _ = request(posted, "POST", dict(json_type, **token), padded(largest))
        check(status == 200 and store.words()[1] == 3, "a change of %d bytes is taken" % largest)

        # Connections that send nothing hold up no one, and are closed. The
        # request must be answered before the server's idle time-out would
        # have freed a worker; a loaded machine can be slower than that by
        # itself, so a few tries are allowed (with too few workers none passes).
        port = int(server.host.split(":")[1])
        for attempt in range(3):
            idle = [socket.create_connection(("127.0.0.1", port), timeout=5) for _ in range(16)]
            for connection in idle:
                connection.settimeout(None)  # so that is_open's look does not wait
            try:
                try:
                    answered = request(server.url)[0] == 200
                except OSError as error:
                    answered = False
                    print("     ", error)
                answered = answered and all(is_open(connection) for connection in idle)
                if answered or attempt == 2:
                    check(answered, "a request is answered while 16 idle connections are open")
                    wait_for(lambda: not any(is_open(connection) for connection in idle),
                             "the server closing idle connections")
                    check(True, "the server closes connections that stay idle")
                    break
            finally:
                for connection in idle:
                    connection.close()

        # The port is this page's alone: a second one is refused.
        try:
            second = subprocess.run([eqctl, "ui", "--port", str(port)], env=store.environment,
                                    capture_output=True, text=True, timeout=10)
            refused = second.returncode == 1 and "address in use" in second.stderr
            says = second.stderr.strip()
        except subprocess.TimeoutExpired:
            refused, says = False, "it started and served"
        check(refused, "a second eqctl ui on the page's port is refused: " + says)

        # Bound to 127.0.0.1 only: another loopback address of this machine
        # does not answer.
        with socket.socket() as probe:
            probe.settimeout(5)
            check(probe.connect_ex(("127.0.0.2", port)) != 0,
                  "nothing listens on 127.0.0.2 at the page's port")
    finally:
        status = server.stop()
    check(status == 0, "eqctl ui ends with status 0 on SIGTERM")

    # A documentation address that this machine does not have.
    foreign = next(address for address in ["198.51.100.254", "203.0.113.254", "192.0.2.254"]
                   if address not in ipv4_addresses())
    for arguments, status, says in [
            (["--port", "0.0.0.0:8080"], 2, "--listen ADDRESS"),
            (["--port", "65536"], 2, "out of range"),
            (["--listen"], 2, "--listen"),
            (["--listen", "999.1.1.1"], 1, "999.1.1.1: no such address or host name"),
            (["--listen", foreign, "--port", "8080"], 1, "no address of this machine")]:
        result = subprocess.run([eqctl, "ui", *arguments], env=store.environment,
                                capture_output=True, text=True, timeout=30)
        check(result.returncode == status and says in result.stderr,
              "eqctl ui %s is refused: %s" % (" ".join(arguments), result.stderr.strip()))

    # Another address only when --listen names it, with a warning; its
    # name is then accepted in the Host header.
    other = Server(eqctl, store, "--listen", "127.0.0.2")
    try:
        check(other.host.startswith("127.0.0.2:"), "--listen 127.0.0.2 serves there")
        check(request(other.url)[0] == 200, "and answers under that name")
    finally:
        other.stop()
    check("whoever reaches it" in other.error_text(),
          "--listen warns that anyone who reaches the address and has the token can change "
          "the settings")

    # Every address of the machine, and its name, reach a page on 0.0.0.0,
    # and eqctl prints the address of each.
    every = Server(eqctl, store, "--listen", "0.0.0.0")
    try:
        port = every.host.split(":")[1]
        printed = [every.url] + [line[line.index("http://"):].strip()
                                 for line in read_lines(every.process.stdout, 1)]
        for address in ipv4_addresses():
            url = "http://%s:%s/?token=%s" % (address, port, every.token)
            check(url in printed and request(url)[0] == 200,
                  "on 0.0.0.0 the page is printed and answers at " + address)
            origin = "http://%s:%s" % (address, port)
            status, _, _ = request(origin + "/api/settings", "POST",
                                   {"Content-Type": "application/json", "Origin": origin,
                                    "X-EQ-Token": every.token}, '{"band": 1, "level": 2}')
            check(status == 200, "and takes a change from the page at " + address)
        name = socket.gethostname()
        local = set(ipv4_addresses())
        try:
            resolved = {entry[4][0] for entry in socket.getaddrinfo(name, None, socket.AF_INET)}
        except OSError:
            resolved = set()
        if any(address in local or address.startswith("127.") for address in resolved):
            check(request(every.url, headers={"Host": "%s:%s" % (name, port)})[0] == 200,
                  "and under the machine's name, " + name)
        check(request(every.url, headers={"Host": "attacker.example:" + port})[0] == 403,
              "but not under another name")
    finally:
        every.stop()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Browser:
    """Headless Chromium behind chromedriver, spoken to in W3C WebDriver."""

    def __init__(self, folder):
        driver = shutil.which("chromedriver") or "/usr/lib/chromium/chromedriver"
        binary = "/usr/lib/chromium/chromium"
        if not os.access(driver, os.X_OK) or not os.access(binary, os.X_OK):
            raise Failure("Chromium or chromedriver is missing; scripts/setup-machine installs "
                          "the chromium and chromium-driver packages")
        port = free_port()
        self.base = "http://127.0.0.1:%d" % port
        self.driver = subprocess.Popen([driver, "--port=%d" % port], stdout=subprocess.DEVNULL,
                                       stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.session = None
        wait_for(lambda: self._ready(), "chromedriver answering", 20)
        arguments = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--window-size=1200,1200",
                     "--user-data-dir=" + os.path.join(folder, "profile")]
        if os.geteuid() == 0:
            arguments.append("--no-sandbox")  # Chromium refuses root otherwise
        answer = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {
            "browserName": "chrome",
            "goog:chromeOptions": {"binary": binary, "args": arguments}}}})
        self.session = "/session/" + answer["sessionId"]

    def _ready(self):
        try:
            return self.call("GET", "/status").get("ready")
        except (OSError, Failure):
            return False

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=60) as response:
                return json.loads(response.read()).get("value")
        except urllib.error.HTTPError as error:
            raise Failure("WebDriver %s %s: %s" % (method, path, error.read().decode()[:400]))

    def session_call(self, method, path, body=None):
        return self.call(method, self.session + path, body)

    def script(self, code):
        return self.session_call("POST", "/execute/sync", {"script": code, "args": []})

    def element(self, selector):
        found = self.session_call("POST", "/element", {"using": "css selector", "value": selector})
        return "/element/" + found[ELEMENT]

    def stop(self):
        try:
            if self.session is not None:
                self.call("DELETE", self.session)
        finally:
            self.driver.terminate()
            try:
                self.driver.wait(15)
            except subprocess.TimeoutExpired:
                self.driver.kill()
                self.driver.wait()


# Counts the page's requests for the live levels, from the page itself.
COUNT_LEVEL_REQUESTS = """
if (!window.levelRequests) {
  window.levelRequests = 0;
  const fetchOfThePage = window.fetch;
  window.fetch = (path, options) => {
    if (String(path).startsWith('/api/levels')) window.levelRequests += 1;
    return fetchOfThePage(path, options);
  };
}
return window.levelRequests;
"""

# The page hidden or shown again, as when its tab is left and come back to.
SET_HIDDEN = """
Object.defineProperty(document, 'hidden', { configurable: true, get: () => %s });
document.dispatchEvent(new Event('visibilitychange'));
"""


def level_requests_in(browser, seconds):
    before = browser.script(COUNT_LEVEL_REQUESTS)
    time.sleep(seconds)
    return browser.script(COUNT_LEVEL_REQUESTS) - before


def level_checks(eqctl, store, folder, browser):
    """The live levels under the curve while eqhost plays a tone; returns eqhost, still playing."""
    tools = os.path.dirname(eqctl)
    check(browser.script("return document.body.dataset.levelsSource") == ""
          and "No live levels" in browser.session_call(
              "GET", browser.element("#levels-note") + "/text"),
          "no live levels before anything plays")
    # 700 Hz, near the 689 Hz that band 3 of the meter reads at 44100 Hz; a
    # tone off the band's own frequency meets the meter's cosine at every
    # phase, so that no update reads it at a zero crossing throughout.
    tone = os.path.join(folder, "tone.wav")
    subprocess.run([os.path.join(tools, "eqsignal"), "--kind", "tone", "--frequency", "700",
                    "--seconds", "20", "--rate", "44100", "--level", "-30", tone],
                   check=True, capture_output=True, timeout=30)
    player = subprocess.Popen(
        [os.path.join(tools, "eqhost"), "--realtime", tone, os.path.join(folder, "out.wav")],
        env=store.environment, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL)
    wait_for(lambda: browser.script("return document.body.dataset.levelsSource") ==
             "eqhost tone.wav", "the page showing eqhost's live levels", 10)

    read_bars = "return [...document.querySelectorAll('#meter rect.level')]" \
                ".map((bar) => Number(bar.dataset.level))"
    samples = []
    for _ in range(15):
        samples.append(browser.script(read_bars))
        time.sleep(0.1)
    loud = [bars for bars in samples if len(bars) == 10 and max(bars) > 10]
    check(len(loud) >= 10 and all(max(range(10), key=bars.__getitem__) == 3 for bars in loud),
          "band 3, where the 700 Hz tone falls, shows the highest bar: %s" % loud[:3])
    labels = browser.script("return [...document.querySelectorAll('#meter text')]"
                            ".map((label) => label.textContent)")
    check("689 Hz" in labels and "2.76k Hz" in labels,
          "the bars are labelled with what their bands read at 44100 Hz")
    check("eqhost tone.wav" in browser.session_call(
        "GET", browser.element("#levels-note") + "/text"), "the note names the player")

    # About ten requests a second while shown; none while the page is hidden.
    shown = level_requests_in(browser, 1.0)
    check(5 <= shown <= 25, "%d requests for the levels in a second while shown" % shown)
    browser.script(SET_HIDDEN % "true")
    time.sleep(0.3)  # one already on its way may still end
    hidden = level_requests_in(browser, 1.0)
    check(hidden == 0, "%d requests in a second while hidden" % hidden)
    browser.script(SET_HIDDEN % "false")
    check(level_requests_in(browser, 0.5) > 0, "asking again once shown")
    return player


def browser_checks(eqctl, folder, artifacts):
    store = Store(folder)
    run_eqctl(eqctl, store, "preset", "flat")
    store.consume_signal()
    # A preset file that cannot be applied, there before the page opens.
    os.makedirs(store.presets)
    with open(os.path.join(store.presets, "broken.eq"), "w") as file:
        file.write("equalizer = maybe\n")
    server = Server(eqctl, store)
    browser = None
    player = None
    try:
        browser = Browser(folder)
        browser.session_call("POST", "/url", {"url": server.url})
        wait_for(lambda: browser.script("return document.body.dataset.ready === 'true'"),
                 "the page showing the stored settings")
        check(browser.script("return document.querySelectorAll('input[type=range]').length") == 11,
              "the page has the preamp and ten band sliders")

        # Band 3 (600 Hz) up by four steps, with the keyboard on its own slider.
        band = browser.element("#band-3")
        browser.session_call("POST", band + "/value", {"text": ARROW_UP * 4})
        stored = wait_for(lambda: store.words() and store.words()[2 + 3] == 4 and store.words(),
                          "band 3 stored at +4")
        check(stored[2 + 3] == 4 and stored[0] == 1 and stored[1] == 6,
              "the slider's move is stored: band 3 at +4, the rest as it was")
        check(wait_for(store.signal_word, "the change signal raised") != 0,
              "the change signal was raised after the value was written")
        output = browser.element("output[for='band-3']")
        check(browser.session_call("GET", output + "/text") == "+4", "the page shows +4")
        path = browser.script("return document.querySelector('#curve path.response')"
                              ".getAttribute('d')")
        check(path is not None and path.startswith("M"), "the response curve is drawn")

        # Another program's change shows up on the page by itself.
        run_eqctl(eqctl, store, "set", "--band", "0=-5", "--preamp", "+2")
        band0 = browser.element("#band-0")
        wait_for(lambda: browser.session_call("GET", band0 + "/property/value") == "-5",
                 "the page following eqctl set")
        check(browser.session_call("GET", browser.element("#preamp") + "/property/value") == "2",
              "the page follows a change made by another program")

        # A failed Load... keeps its message through the page's polls, and
        # through another program's change, until the person acts again.
        bad = os.path.join(folder, "bad.eq")
        with open(bad, "w") as file:
            file.write("equalizer = on\npreamp = 99\n")
        browser.session_call("POST", browser.element("#load") + "/value", {"text": bad})
        status = browser.element("#status")

        def status_text():
            return browser.session_call("GET", status + "/text")

        def status_is_error():
            return "error" in browser.session_call("GET", status + "/attribute/class").split()

        message = wait_for(lambda: status_text().startswith("bad.eq: line 2") and status_text(),
                           "the page reporting the faulty file")
        check(status_is_error(), "a faulty file is reported as an error: " + message)
        run_eqctl(eqctl, store, "set", "--band", "0=3")
        wait_for(lambda: browser.session_call("GET", band0 + "/property/value") == "3",
                 "the page following eqctl set again")
        check(status_text() == message and status_is_error(),
              "the error stays through the polls and another program's change")
        browser.session_call("POST", band + "/value", {"text": ARROW_UP})
        wait_for(lambda: status_text() == "stored, change signal raised",
                 "the next move of a slider reporting its own outcome")
        check(not status_is_error(), "the person's next action replaces the error")

        # The preset menu: the built-ins, then the user's own, where one that
        # cannot be applied is greyed out with what is wrong with it.
        menu = lambda: browser.script(
            "return [...document.querySelectorAll('#preset optgroup')].map((group) => "
            "[group.label, [...group.children].map((o) => [o.value, o.disabled, o.title])])")
        groups = dict(menu())
        check([name for name, _, _ in groups.get("built-in", [])][:2] == ["flat", "bass-boost"]
              and len(groups["built-in"]) == 13, "the menu lists the built-in presets")
        check([(name, disabled) for name, disabled, _ in groups.get("your own", [])] ==
              [("broken", True)] and "line 1: equalizer" in groups["your own"][0][2],
              "and a preset file that cannot be applied, disabled, with why")

        # Save as preset: the current settings under the name typed, in the
        # settings file format, then listed and applied from the menu.
        run_eqctl(eqctl, store, "set", "--bands", "4,0,0,0,0,0,0,0,0,-4", "--preamp", "+1")
        wait_for(lambda: browser.session_call("GET", band0 + "/property/value") == "4",
                 "the page following eqctl set")
        browser.session_call("POST", browser.element("#preset-name") + "/value",
                             {"text": "Evening"})
        browser.session_call("POST", browser.element("#save-preset") + "/click", {})
        saved = os.path.join(store.presets, "Evening.eq")
        wait_for(lambda: os.path.exists(saved), "the preset's file")
        with open(saved) as file:
            text = file.read()
        check("preamp = +1\n" in text and "band0 = +4" in text and "band9 = -4" in text,
              "Save as preset stores the current settings as a settings file")
        wait_for(lambda: ["Evening", False] in [entry[:2] for entry in dict(menu())["your own"]],
                 "the saved preset in the menu")
        check(status_text() == "saved as the preset Evening" and not status_is_error(),
              "the page says it saved it, and the menu lists it as the user's")
        evening = store.words()
        run_eqctl(eqctl, store, "preset", "flat")
        browser.session_call("POST", browser.element("#preset option[value='Evening']") + "/click",
                             {})
        check(wait_for(lambda: store.words() == evening, "the preset applied from the menu"),
              "choosing it in the menu applies it")

        # Settings that can clip are said to, and Auto preamp mends them as
        # eqctl set --auto-preamp does.
        clipping = ["set", "--bands", "8,8,0,0,0,0,0,0,0,0", "--preamp", "+6"]
        run_eqctl(eqctl, store, *clipping)
        headroom = browser.element("#headroom")
        headroom_text = lambda: browser.session_call("GET", headroom + "/text")
        clips = lambda: "clips" in browser.session_call(
            "GET", headroom + "/attribute/class").split()
        said = wait_for(lambda: headroom_text().startswith("can clip") and headroom_text(),
                        "the page saying that the settings can clip")
        check(clips() and "+8.4" in said, "the page says they can clip, and by how much: " + said)
        twin = Store(os.path.join(folder, "twin"))
        run_eqctl(eqctl, twin, "preset", "flat")
        run_eqctl(eqctl, twin, *clipping)
        run_eqctl(eqctl, twin, "set", "--auto-preamp")
        browser.session_call("POST", browser.element("#auto-preamp") + "/click", {})
        check(wait_for(lambda: store.words() == twin.words(), "Auto preamp stored"),
              "Auto preamp stores what eqctl set --auto-preamp does")
        wait_for(lambda: headroom_text().startswith("peak -"), "the page's peak at or below 0 dB")
        check(not clips() and status_text().startswith("preamp -3 dB, the largest"),
              "and the page then says it cannot clip, and which preamp it chose: " +
              status_text())


        player = level_checks(eqctl, store, folder, browser)
        os.makedirs(artifacts, exist_ok=True)
        shot = os.path.join(artifacts, "eqctl-ui.png")
        with open(shot, "wb") as file:
            file.write(base64.b64decode(browser.session_call("GET", "/screenshot")))
        check(os.path.getsize(shot) > 10000, "screenshot written to " + shot + ", with live levels")
        # The player's end withdraws its record; the page says so by itself.
        player.send_signal(signal.SIGTERM)
        player.wait(15)
        wait_for(lambda: browser.script("return document.body.dataset.levelsSource") == "",
                 "the page showing no live levels once eqhost has ended", 5)
        check("No live levels" in browser.session_call(
            "GET", browser.element("#levels-note") + "/text"), "and says that none are shown")
    finally:
        if player is not None and player.poll() is None:
            player.kill()
            player.wait()
        if browser is not None:
            browser.stop()
        server.stop()


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("http", "browser") or \
            (sys.argv[1] == "browser" and len(sys.argv) != 4):
        print(__doc__, file=sys.stderr)
        return 2
    folder = tempfile.mkdtemp(prefix="eq-ui-test-")
    try:
        if sys.argv[1] == "http":
            http_checks(sys.argv[2], folder)
        else:
            browser_checks(sys.argv[2], folder, sys.argv[3])
    except Failure as failure:
        print("FAIL", failure)
        return 1
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
