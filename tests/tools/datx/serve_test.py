#!/usr/bin/env python3
"""serve_test.py DATX ARCHIVE SCREENSHOT - datx serve over HTTP, and its page in a browser.

Starts `datx serve ARCHIVE --port 0` and checks what it serves against what datx itself says
(list, extract), its headers and its Host check, then drives the page in headless chromium
through chromedriver: the table against `datx list`, the pictures, a sound, hostile names and
an archive of 200,000 entries. SCREENSHOT is where the picture of the demo archive's page goes.
The browser checks are skipped, with a message, where chromium or chromedriver is missing.
"""
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request
from pathlib import Path

DATX = ARCHIVE = SCREENSHOT = ""
RATE = 22050
# Arguments as datx list takes them: globs, a folder, a name.
SELECTIONS = ["art\\*", "LEVELS/WORLD2/*.MAP", "*[0-9]1.scr", "sounds\\chime.wav", "*.b?[np]", "levels/world3",
              "Docs\\"]
SECURITY = {"x-content-type-options": "nosniff"}


def datx(*args, check=True):
    return subprocess.run([DATX, *args], capture_output=True, check=check, timeout=120)


def write_archive(index, items):
    """A one-file archive by hand: items are (name bytes, codec, stored bytes, unpacked size[,
    offset]), given in the order the table keeps them."""
    at = 32 + 80 * len(items)
    table, body = [], []
    for item in items:
        name, codec, stored, unpacked = item[:4]
        table.append(name.ljust(64, b"\0") + codec.encode("ascii") +
                     struct.pack("<iII", item[4] if len(item) > 4 else at, unpacked, len(stored)))
        body.append(stored)
        at += len(stored)
    header = struct.pack("<i16si4sI", 32, bytes(16), len(items), bytes(4), 0)
    Path(index).write_bytes(header + b"".join(table) + b"".join(body))


def bmp24(width, height):
    """A 24-bit BMP file image of a colour ramp."""
    stride = (width * 3 + 3) // 4 * 4
    rows = b"".join(b"".join(bytes((x * 40 % 256, y * 60 % 256, (x + y) * 20 % 256)) for x in range(width))
                    .ljust(stride, b"\0") for y in range(height))
    return (b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 0, 0, 0, 0) + rows)


def failing_archive(index):
    """Items that fail each way: a damaged "PKZP" stream, one past the end, a refused BMP."""
    write_archive(index, [
        (b"<b>broken</b>.bin", "PKZP", b"\x01\x04\xff\xff\xff", 1000),
        (b"empty.txt", "0000", b"", 0),
        (b"good.txt", "0000", b"hello\n", 6),
        (b"past.txt", "0000", b"", 0, 1 << 20),
        (b"refused.bmp", "0000", b"BM" + bytes(60), 62),
    ])
    # The entry past the end claims stored bytes that the file does not have.
    data = bytearray(Path(index).read_bytes())
    struct.pack_into("<I", data, 32 + 80 * 3 + 64 + 12, 100)
    Path(index).write_bytes(bytes(data))


class Server:
    """datx serve on a free port; stop() ends it with SIGTERM and returns its exit status."""

    def __init__(self, archive, *extra, cwd=None):
        self.proc = subprocess.Popen([os.path.abspath(DATX), "serve", archive, "--port", "0", *extra], cwd=cwd,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        found = re.search(r"http://[^ ]+/", line)
        if not found:
            self.proc.kill()
            raise AssertionError("datx serve printed no URL: %r %r" % (line, self.proc.stderr.read()))
        self.url = found.group(0)
        self.port = urllib.parse.urlsplit(self.url).port

    def get(self, path, host=None):
        """(status, headers with lower-case names, body) of GET path."""
        request = urllib.request.Request(self.url.rstrip("/") + path)
        if host is not None:
            request.add_header("Host", host)
        try:
            with urllib.request.urlopen(request, timeout=30) as r:
                return r.status, {k.lower(): v for k, v in r.headers.items()}, r.read()
        except urllib.error.HTTPError as e:
            return e.code, {k.lower(): v for k, v in e.headers.items()}, e.read()

    def json(self, path):
        status, _, body = self.get(path)
        assert status == 200, (path, status, body[:200])
        return json.loads(body)

    def scanned(self):
        for _ in range(600):
            s = self.json("/api/scan")
            if s["done"]:
                return s
            time.sleep(0.05)
        raise AssertionError("the scan did not finish")

    def stop(self, sig=signal.SIGTERM):
        """Its exit status and what it wrote to standard error."""
        self.proc.send_signal(sig)
        try:
            _, errors = self.proc.communicate(timeout=10)
        finally:
            self.proc.kill()
        # A clean stop, also under the sanitizers, whose reports go to standard error.
        assert self.proc.returncode == 0 and "Sanitizer" not in errors, (self.proc.returncode, errors)
        return self.proc.returncode, errors


class Http(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="serve_test_"))
        cls.server = Server(ARCHIVE)
        cls.listing = json.loads(datx("list", ARCHIVE, "--json").stdout)["entries"]

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp)

    def test_listing_is_datx_list(self):
        got = self.server.json("/api/entries")
        want = self.listing
        self.assertEqual(got["name"], [e["name"] for e in want])
        self.assertEqual(got["codec"], [e["codecName"] for e in want])
        self.assertEqual(got["packed"], [e["packedSize"] for e in want])
        self.assertEqual(got["unpacked"], [e["unpackedSize"] for e in want])
        self.assertEqual(got["offset"], [e["offset"] for e in want])
        by_name = [e["name"] for e in json.loads(datx("list", ARCHIVE, "--json", "--sort=name").stdout)["entries"]]
        self.assertEqual(sorted(range(len(want)), key=lambda i: got["nameRank"][i]),
                         [got["name"].index(n) for n in by_name])

    def test_select_is_datx_list(self):
        names = self.server.json("/api/entries")["name"]
        for args in [[p] for p in SELECTIONS] + [SELECTIONS[:2], ["art", "bin\\noise.bin"]]:
            got = self.server.json("/api/select?" + urllib.parse.urlencode([("p", a) for a in args]))
            want = datx("list", ARCHIVE, "-q", *args).stdout.decode().splitlines()
            self.assertEqual([names[i] for i in got["indices"]], want, args)
            self.assertEqual(got["problems"], [], args)
        got = self.server.json("/api/select?p=art&p=nothing*here&p=" + urllib.parse.quote("\\x81\u20ac\u0100"))
        self.assertEqual([names[i] for i in got["indices"]], datx("list", ARCHIVE, "-q", "art").stdout.decode().split())
        self.assertEqual(len(got["problems"]), 2)
        self.assertIn("nothing*here: no item matches", got["problems"])

    def test_every_item_is_what_extract_writes(self):
        cooked, raw = self.tmp / "cooked", self.tmp / "raw"
        datx("extract", ARCHIVE, "-C", str(cooked))
        datx("extract", ARCHIVE, "--raw", "-C", str(raw))
        for i, e in enumerate(self.listing):
            path = e["name"].replace("\\", "/")
            sound = e["codec"] == "ADPC"
            status, headers, body = self.server.get("/item/%d" % i)
            self.assertEqual(status, 200, e["name"])
            wav = sound and not path.lower().endswith(".wav")
            self.assertEqual(body, (cooked / (path + (".wav" if wav else ""))).read_bytes(), e["name"])
            status, _, stored = self.server.get("/stored/%d" % i)
            self.assertEqual((status, stored), (200, (raw / path).read_bytes()), e["name"])
            if sound:
                self.assertEqual(headers["content-type"], "audio/wav")
            elif body.startswith(b"BM"):
                self.assertEqual(headers["content-type"], "image/bmp")
        # And as cat writes it, for one item of each codec.
        for i, e in enumerate(self.listing):
            if e["codec"] != "ADPC" and e["codec"] not in [x["codec"] for x in self.listing[:i]]:
                self.assertEqual(self.server.get("/item/%d" % i)[2], datx("cat", ARCHIVE, e["name"]).stdout)

    def test_downloads_name_the_file(self):
        sound = next(i for i, e in enumerate(self.listing) if e["codec"] == "ADPC")
        base = self.listing[sound]["name"].split("\\")[-1]
        _, headers, _ = self.server.get("/item/%d?download=1" % sound)
        self.assertIn("filename*=UTF-8''" + urllib.parse.quote(base if base.lower().endswith(".wav") else base + ".wav"),
                      headers["content-disposition"])
        self.assertTrue(headers["content-disposition"].startswith("attachment;"))
        _, headers, _ = self.server.get("/item/%d" % sound)
        self.assertNotIn("content-disposition", headers)

    def test_every_response_carries_the_security_headers(self):
        cases = [("/", 200, "text/html"), ("/page.js", 200, "text/javascript"), ("/page.css", 200, "text/css"),
                 ("/api/entries", 200, "application/json"), ("/png/0", 200, "image/png"),
                 ("/stored/0", 200, "application/octet-stream"), ("/item/999999", 404, "text/html"),
                 ("/nothing", 404, "text/html"), ("/item/..%2F..%2Fetc%2Fpasswd", 404, "text/html")]
        for path, status, kind in cases:
            got, headers, _ = self.server.get(path)
            self.assertEqual(got, status, path)
            self.assertTrue(headers.get("content-type", "").startswith(kind), (path, headers.get("content-type")))
            self.assertEqual(headers.get("x-content-type-options"), "nosniff", path)
            csp = headers.get("content-security-policy", "")
            self.assertIn("default-src 'self'", csp, path)
            self.assertIn("script-src 'self'", csp, path)
            self.assertNotIn("unsafe-inline", csp, path)

    def test_page_holds_no_inline_script(self):
        page = self.server.get("/")[2].decode()
        self.assertEqual(re.findall(r"<script(?![^>]*\bsrc=)[^>]*>", page), [])
        self.assertNotRegex(page, r"\bon[a-z]+=")

    def test_host_header_must_name_this_server(self):
        port = self.server.port
        for host, status in [("127.0.0.1:%d" % port, 200), ("localhost:%d" % port, 200), ("LocalHost:%d" % port, 200),
                             ("evil.example:%d" % port, 403), ("evil.example", 403), ("127.0.0.1", 403),
                             ("127.0.0.1:%d" % (port + 1), 403), ("127.0.0.1.evil.example:%d" % port, 403),
                             ("localhost.:%d" % port, 403)]:
            got, headers, body = self.server.get("/api/entries", host=host)
            self.assertEqual(got, status, host)
            if status == 403:
                self.assertIn(b"Host header", body)
                self.assertEqual(headers.get("x-content-type-options"), "nosniff")

    def test_png_is_the_dib_drawn(self):
        scan = self.server.scanned()
        self.assertEqual(scan["faults"], [])
        self.assertTrue(scan["images"])
        for i, width, height, bits in scan["images"]:
            _, headers, png = self.server.get("/png/%d" % i)
            self.assertEqual(headers["content-type"], "image/png")
            self.assertEqual(png[:8], b"\x89PNG\r\n\x1a\n")
            self.assertEqual(struct.unpack(">II", png[16:24]), (width, height))
            bmp = self.server.get("/item/%d" % i)[2]
            self.assertEqual(struct.unpack("<iiHH", bmp[18:30]), (width, height, 1, bits))


class Failures(unittest.TestCase):
    """An archive whose items fail: the server names the item, escaped, and goes on serving."""

    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="serve_fail_"))
        cls.index = cls.tmp / "bad.idx"
        failing_archive(cls.index)
        cls.server = Server(str(cls.index))

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        shutil.rmtree(cls.tmp)

    def test_failing_items_give_an_error_page_and_the_server_goes_on(self):
        for path, name in [("/item/0", "&lt;b&gt;broken&lt;/b&gt;.bin"), ("/head/0", "&lt;b&gt;broken&lt;/b&gt;.bin"),
                           ("/item/3", "past.txt"), ("/stored/3", "past.txt"), ("/png/4", "refused.bmp"),
                           ("/png/2", "good.txt")]:
            status, headers, body = self.server.get(path)
            self.assertEqual(status, 500, path)
            self.assertTrue(headers["content-type"].startswith("text/html"), path)
            text = body.decode()
            self.assertIn("<p>" + name + ": ", text, path)
            self.assertNotIn("<b>", text, path)
            self.assertEqual(self.server.get("/item/2")[::2], (200, b"hello\n"), path)
            self.assertEqual(self.server.get("/item/1")[::2], (200, b""), path)

    def test_the_scan_reports_what_verify_finds(self):
        scan = self.server.scanned()
        names = self.server.json("/api/entries")["name"]
        verify = json.loads(datx("verify", str(self.index), "--json", check=False).stdout)
        shown = lambda f: (None if f["entry"] is None else names[f["entry"]], f["check"], f["message"])
        for key in ("faults", "notes"):
            self.assertEqual([shown(f) for f in scan[key]],
                             [(f["entry"], f["check"], f["message"]) for f in verify[key]], key)
        self.assertEqual({f["entry"] for f in scan["faults"]}, {0, 3, 4})
        self.assertFalse(scan["ok"])
        self.assertEqual(scan["kinds"][2], "t")
        self.assertEqual(scan["summary"], datx("verify", str(self.index), check=False).stdout.decode().splitlines()[-1])


class Lifetime(unittest.TestCase):
    def test_signals_stop_it_cleanly(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            server = Server(ARCHIVE)
            self.assertEqual(server.get("/")[0], 200)
            self.assertEqual(server.stop(sig), (0, ""), sig)

    def test_other_addresses_warn_and_loopback_does_not(self):
        server = Server(ARCHIVE, "--bind", "0.0.0.0")
        self.assertTrue(server.url.startswith("http://127.0.0.1:"))
        self.assertEqual(server.get("/")[0], 200)
        _, errors = server.stop()
        self.assertIn("listening on 0.0.0.0", errors)
        self.assertIn("anyone who can reach it can read the whole archive", errors)

    def test_a_port_in_use_is_refused(self):
        server = Server(ARCHIVE)
        try:
            second = datx("serve", ARCHIVE, "--port", str(server.port), check=False)
            self.assertEqual(second.returncode, 1)
            self.assertIn(b"cannot listen on 127.0.0.1 port %d: " % server.port, second.stderr)
            self.assertEqual(server.get("/")[0], 200)
        finally:
            server.stop()
        missing = datx("serve", ARCHIVE, "--bind", "nowhere.invalid", check=False)
        self.assertEqual((missing.returncode, missing.stderr),
                         (1, b"datx: serve: cannot listen on nowhere.invalid: no address of this machine\n"))

    def test_open_starts_the_desktop_browser(self):
        with tempfile.TemporaryDirectory() as bin_dir:
            seen = Path(bin_dir) / "seen"
            opener = Path(bin_dir) / "xdg-open"
            opener.write_text('#!/bin/sh\nprintf %%s "$1" > "%s"\n' % seen)
            opener.chmod(0o755)
            old = os.environ["PATH"]
            os.environ["PATH"] = bin_dir + os.pathsep + old
            try:
                server = Server(ARCHIVE, "--open")
            finally:
                os.environ["PATH"] = old
            try:
                for _ in range(200):
                    if seen.exists() and seen.read_text():
                        break
                    time.sleep(0.02)
                self.assertEqual(seen.read_text(), server.url)
            finally:
                server.stop()

    def test_help_says_what_it_shows_and_that_it_only_reads(self):
        text = datx("serve", "--help").stdout.decode()
        for words in ["--port", "--bind", "--open", "only reads", "verify", "filtered as datx list", "BMP", "ADPC", "download"]:
            self.assertIn(words, text)

    def test_an_archive_that_does_not_open_is_named(self):
        missing = datx("serve", "/nonexistent/x.idx", check=False)
        self.assertEqual(missing.returncode, 1)
        self.assertIn(b"/nonexistent/x.idx", missing.stderr)


def chrome():
    """A headless chromium driven by chromedriver, or None with the reason when there is none."""
    binary, driver = shutil.which("chromium"), shutil.which("chromedriver")
    if not binary or not driver:
        return None, "chromium or chromedriver is missing (Debian: chromium chromium-driver)"
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        return None, "selenium is missing (Debian: python3-selenium)"
    options = webdriver.ChromeOptions()
    options.binary_location = binary
    profile = tempfile.mkdtemp(prefix="serve_chrome_")
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--window-size=1400,900"]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # chromium's sandbox will not run as root
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(driver), options=options), profile


def wait(driver, script, timeout=20):
    end = time.time() + timeout
    while time.time() < end:
        value = driver.execute_script(script)
        if value:
            return value
        time.sleep(0.02)
    raise AssertionError("timed out waiting for: " + script)


ROWS = """
return [...document.querySelectorAll('#rows .row')].map(r => [Number(r.dataset.k), r.children[1].textContent]);
"""


def table_names(driver):
    """Every name the table shows, top to bottom, scrolled through as a user would."""
    total = int(wait(driver, "return document.body.dataset.ready && document.getElementById('rows').dataset.total"))
    names = {}
    driver.execute_script("document.getElementById('scroller').scrollTop = 0")
    while total:
        # The rows of the current position, once they are drawn.
        names.update(wait(driver, """
            const s = document.getElementById('scroller');
            const top = Math.min(Math.floor(s.scrollTop / 26), %d);
            const bottom = Math.min(Math.floor((s.scrollTop + s.clientHeight) / 26), %d);
            const rows = [...document.querySelectorAll('#rows .row')], ks = rows.map(r => Number(r.dataset.k));
            return ks.includes(top) && ks.includes(bottom) &&
                   rows.map(r => [Number(r.dataset.k), r.children[1].textContent]);""" % (total - 1, total - 1)))
        if len(names) >= total or driver.execute_script("""
                const s = document.getElementById('scroller'), before = s.scrollTop;
                s.scrollTop += s.clientHeight - 26; return s.scrollTop === before;"""):
            break
    return [names[k] for k in range(total)]


class Browser(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.driver, why = chrome()
        if cls.driver is None:
            raise unittest.SkipTest(why)
        cls.profile = why
        cls.tmp = Path(tempfile.mkdtemp(prefix="serve_browser_"))
        cls.server = Server(ARCHIVE)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        cls.server.stop()
        shutil.rmtree(cls.tmp)
        shutil.rmtree(cls.profile, ignore_errors=True)

    def open(self, url):
        self.driver.get(url)
        wait(self.driver, "return document.body.dataset.scanned === 'true'")

    def names_of(self, *args):
        return datx("list", ARCHIVE, "-q", *args).stdout.decode().splitlines()

    def test_table_sorts_as_datx_list(self):
        self.open(self.server.url)
        self.assertEqual(table_names(self.driver), self.names_of())
        for column, word in [("name", "name"), ("offset", "offset"), ("unpacked", "size"), ("ratio", "ratio"),
                             ("index", "index")]:
            self.driver.execute_script("document.querySelector('.thead [data-sort=%s]').click()" % column)
            self.assertEqual(table_names(self.driver), self.names_of("--sort=" + word), column)
        # A second click turns the order round.
        self.driver.execute_script("document.querySelector('.thead [data-sort=offset]').click()")
        self.driver.execute_script("document.querySelector('.thead [data-sort=offset]').click()")
        self.assertEqual(table_names(self.driver), self.names_of("--sort=offset")[::-1])
        self.driver.execute_script("document.querySelector('.thead [data-sort=index]').click()")

    def test_filter_selects_as_datx_list(self):
        from selenium.webdriver.common.by import By
        self.open(self.server.url)
        box = self.driver.find_element(By.ID, "pattern")
        for pattern in SELECTIONS:
            box.clear()
            box.send_keys(pattern)
            want = self.names_of(pattern)
            wait(self.driver, "return document.getElementById('shown').textContent.startsWith('%d of ')" % len(want))
            self.assertEqual(table_names(self.driver), want, pattern)
        box.clear()
        box.send_keys("nothing*here")
        wait(self.driver, "return document.getElementById('problems').textContent"
             " === 'nothing*here: no item matches'")

    def test_every_thumbnail_decodes_to_its_width(self):
        self.open(self.server.url)
        self.driver.execute_script("document.querySelector('[data-tab=pictures]').click()")
        listing = json.loads(datx("list", ARCHIVE, "--json").stdout)["entries"]
        out = self.tmp / "thumbnails"
        datx("extract", ARCHIVE, "-C", str(out))
        files = {i: (out / e["name"].replace("\\", "/")) for i, e in enumerate(listing)}
        widths = {i: struct.unpack("<i", f.read_bytes()[18:22])[0]
                  for i, f in files.items() if f.exists() and f.read_bytes()[:2] == b"BM"}
        self.assertTrue(widths)
        got = wait(self.driver, """
            const imgs = [...document.querySelectorAll('#gallery img')];
            if (!imgs.length || !imgs.every(i => i.complete)) return null;
            return imgs.map(i => [Number(i.closest('figure').dataset.entry), i.naturalWidth]);""")
        self.assertEqual(dict(got), widths)

    def test_png_and_bmp_draw_alike(self):
        self.open(self.server.url)
        scan = self.server.scanned()
        for i, *_ in scan["images"]:
            same = self.driver.execute_async_script("""
                const [i, done] = arguments;
                const load = (src) => new Promise((ok, bad) => {
                  const img = new Image(); img.onload = () => ok(img); img.onerror = bad; img.src = src; });
                const pixels = (img) => {
                  const c = document.createElement('canvas'); c.width = img.naturalWidth; c.height = img.naturalHeight;
                  const g = c.getContext('2d'); g.drawImage(img, 0, 0);
                  return g.getImageData(0, 0, c.width, c.height).data; };
                Promise.all([load('/png/' + i), load('/item/' + i)]).then(([a, b]) => {
                  const x = pixels(a), y = pixels(b);
                  done(x.length > 0 && x.length === y.length && x.every((v, k) => v === y[k]));
                }, () => done('did not load'));""", i)
            self.assertIs(same, True, i)

    def test_sound_reports_its_duration(self):
        self.open(self.server.url)
        listing = json.loads(datx("list", ARCHIVE, "--json").stdout)["entries"]
        sounds = {i: e["unpackedSize"] / 2 / RATE for i, e in enumerate(listing) if e["codec"] == "ADPC"}
        self.assertTrue(sounds)
        self.driver.execute_script("document.querySelector('[data-tab=sounds]').click()")
        for i, seconds in sounds.items():
            duration = wait(self.driver, """
                const a = document.querySelector('#players [data-entry="%d"] audio');
                if (!a) return null;
                if (a.preload !== 'metadata') { a.preload = 'metadata'; a.load(); }
                return a.readyState >= 1 && a.duration;""" % i)
            self.assertAlmostEqual(duration, seconds, places=3)

    def test_stored_wav_files_play_too(self):
        samples = 11025 * 2  # two seconds at 11025 Hz, 16-bit mono
        wav = (b"RIFF" + struct.pack("<I", 36 + 2 * samples) + b"WAVEfmt " +
               struct.pack("<IHHIIHH", 16, 1, 1, 11025, 22050, 2, 16) + b"data" + struct.pack("<I", 2 * samples) +
               bytes(2 * samples))
        index = self.tmp / "wav.idx"
        write_archive(index, [(b"voice.wav", "0000", wav, len(wav))])
        server = Server(str(index))
        try:
            self.open(server.url)
            self.assertEqual(server.get("/item/0")[1]["content-type"], "audio/wav")
            self.driver.execute_script("document.querySelector('[data-tab=sounds]').click()")
            duration = wait(self.driver, """
                const a = document.querySelector('#players [data-entry="0"] audio');
                if (!a) return null;
                if (a.preload !== 'metadata') { a.preload = 'metadata'; a.load(); }
                return a.readyState >= 1 && a.duration;""")
            self.assertAlmostEqual(duration, 2.0, places=3)
        finally:
            server.stop()

    def test_hostile_names_stay_text(self):
        hostile = [b"<img src=x onerror=\"window.hit=1\">.bmp", b"<script>alert(1)<\\script>.bmp",
                   b"a\"b'c&amp;.txt"]
        index = self.tmp / "hostile.idx"
        write_archive(index, [(hostile[0], "0000", bmp24(4, 3), len(bmp24(4, 3))),
                              (hostile[1], "0000", bmp24(5, 2), len(bmp24(5, 2))),
                              (hostile[2], "0000", b"text\n", 5)])
        server = Server(str(index))
        try:
            self.open(server.url)
            shown = self.driver.execute_script(ROWS)
            want = [n.decode("cp1252") for n in hostile]
            self.assertEqual([name for _, name in shown], want)
            self.driver.execute_script("document.querySelector('[data-tab=pictures]').click()")
            captions = wait(self.driver, "return [...document.querySelectorAll('#gallery figcaption')]"
                            ".map(c => c.textContent)")
            self.assertEqual(captions, want[:2])
            self.driver.execute_script("document.querySelector('#rows .row').click()")
            wait(self.driver, "return document.querySelector('#detail h2')")
            self.assertEqual(self.driver.execute_script("return document.querySelector('#detail h2').textContent"),
                             want[0])
            # Nothing from a name became an element or ran.
            self.assertEqual(self.driver.execute_script(
                "return [window.hit, document.querySelectorAll('main script, main img:not([src^=\"/\"])').length]"),
                [None, 0])
            alerts = [m for m in self.driver.get_log("browser") if "alert" in m.get("message", "")]
            self.assertEqual(alerts, [])
        finally:
            server.stop()

    def test_faults_are_marked_with_their_reason(self):
        index = self.tmp / "faulty.idx"
        failing_archive(index)
        server = Server(str(index))
        try:
            self.open(server.url)
            verify = json.loads(datx("verify", str(index), "--json", check=False).stdout)
            marked = self.driver.execute_script(
                "return [...document.querySelectorAll('#rows .row')].map(r => [r.children[1].textContent,"
                " r.classList.contains('faulty'), r.lastElementChild.textContent])")
            faults = {}
            for f in verify["faults"]:
                faults.setdefault(f["entry"], []).append(f["message"])
            self.assertEqual(len(marked), 5)
            for name, faulty, verdict in marked:
                self.assertEqual(faulty, name in faults, name)
                self.assertEqual(verdict, "fault: " + "; ".join(faults[name]) if name in faults else "ok", name)
            self.assertIn(verify["faults"][0]["message"],
                          self.driver.execute_script("return document.getElementById('faults').textContent"))
        finally:
            server.stop()

    def test_large_archive_shows_first_rows_quickly(self):
        count = 200_000
        index = self.tmp / "large.idx"
        write_archive(index, [(b"items\\item%06d.bin" % i, "0000", b"%06d" % i, 6) for i in range(count)])
        server = Server(str(index))
        try:
            start = time.monotonic()
            self.driver.get(server.url)
            first = wait(self.driver, "const r = document.querySelector('#rows .row');"
                         " return r && r.children[1].textContent")
            elapsed = time.monotonic() - start
            print("200,000 entries: first rows after %.2f s" % elapsed, file=sys.stderr)
            self.assertEqual(first, "items\\item000000.bin")
            self.assertLess(elapsed, 2.0)
            # It stays responsive: a jump to the middle draws the rows there at once.
            start = time.monotonic()
            self.driver.execute_script("const s = document.getElementById('scroller');"
                                       " s.scrollTop = s.scrollHeight / 2;")
            middle = wait(self.driver, "const r = [...document.querySelectorAll('#rows .row')]"
                          ".find(r => Number(r.dataset.k) > 99000); return r && r.children[1].textContent")
            self.assertLess(time.monotonic() - start, 0.5)
            self.assertRegex(middle, r"^items\\item099\d{3}\.bin$|^items\\item100\d{3}\.bin$")
            self.assertLess(self.driver.execute_script("return document.querySelectorAll('#rows .row').length"), 200)
        finally:
            server.stop()

    def test_screenshot_of_the_demo_page(self):
        # From the archive's folder, so that the page names it as a user would type it.
        server = Server(os.path.basename(ARCHIVE), cwd=os.path.dirname(os.path.abspath(ARCHIVE)))
        try:
            self.open(server.url)
            self.driver.execute_script("showEntry(1)")
            wait(self.driver, "const i = [...document.querySelectorAll('#detail img')];"
                 " return i.length === 2 && i.every(i => i.complete && i.naturalWidth)")
            Path(SCREENSHOT).parent.mkdir(parents=True, exist_ok=True)
            self.assertTrue(self.driver.save_screenshot(SCREENSHOT))
            self.assertEqual(Path(SCREENSHOT).read_bytes()[:8], b"\x89PNG\r\n\x1a\n")
        finally:
            server.stop()


if __name__ == "__main__":
    DATX, ARCHIVE, SCREENSHOT = sys.argv[1:4]
    # A server holds its archive open, which keeps the C exports out of it: tests running beside
    # this one read the shipped archive, so this one serves a copy of it.
    with tempfile.TemporaryDirectory(prefix="serve_archive_") as copy:
        source = Path(ARCHIVE)
        for f in source.parent.glob(source.stem + ".*"):
            shutil.copy(f, copy)
        ARCHIVE = str(Path(copy) / source.name)
        result = unittest.main(argv=sys.argv[:1] + sys.argv[4:], verbosity=2, exit=False).result
    sys.exit(not result.wasSuccessful())
