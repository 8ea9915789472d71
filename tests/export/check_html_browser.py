#!/usr/bin/env python3
"""The HTML report in a real browser: headless Chromium loads the report of
the example run (with its uncertainty budget and Monte Carlo result) and the
test checks that

  - the page loads with no console error and no request beyond the file;
  - every SVG picture renders: a screenshot of the place of each plot is not
    blank;
  - printing to PDF gives A4 pages whose text (pdftotext) holds the result,
    the reference date, the run's identity and the page numbers.

Chromium is driven over the DevTools protocol on a pipe
(--remote-debugging-pipe: messages are JSON texts ended by a NUL byte, the
browser reads fd 3 and writes fd 4). Where Chromium is not installed or
cannot start, the test says so and exits with 77, which CTest reports as
skipped.

    check_html_browser.py BINARY SOURCE_DIR [OUT_DIR]
    check_html_browser.py --report FILE [OUT_DIR]
    check_html_browser.py --faults BINARY SOURCE_DIR

OUT_DIR, when given, keeps the report, the screenshots and the PDF. With
--report the same checks are made on a report of that example run made
before. With --faults the checks are shown to catch what they are for:
copies of the report with a request for another file, a picture that does
not show, and a console error must each fail.
"""

import base64
import io
import fcntl
import json
import os
import queue
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

SKIP = 77
DEADLINE = 45.0  # seconds for everything the browser does


def skip(why):
    print("SKIPPED: the browser test did not run: " + why, flush=True)
    sys.exit(SKIP)


def fail(why):
    print("FAILED: " + why, flush=True)
    sys.exit(1)


def tools():
    chromium = find_chromium()
    if not chromium:
        skip("no Chromium is installed (Debian's package chromium; tools/install-deps installs it)")
    pdftotext = shutil.which("pdftotext")
    if not pdftotext:
        skip("pdftotext is not installed (Debian's package poppler-utils; tools/install-deps installs it)")
    return chromium, pdftotext


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def png_pixels(data):
    """Width, height and rows of RGB(A) tuples of an 8-bit PNG (the
    screenshots of the browser are truecolour, with or without alpha)."""
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        fail("a screenshot is not a PNG")
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour not in (2, 6):
                fail("a screenshot has a PNG layout this test does not read")
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, prev, i = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[i], bytearray(raw[i + 1:i + 1 + stride])
        i += 1 + stride
        for x in range(stride):
            a = line[x - channels] if x >= channels else 0
            b = prev[x]
            c = prev[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + a) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + b) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (a + b) // 2) & 0xFF
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 0xFF
        rows.append(bytes(line))
        prev = line
    return width, height, channels, rows


def ink(data):
    """The share of pixels that are not white, and the number of colours.
    The screenshot is decoded by Pillow where it is installed (Debian's
    python3-pil; tools/install-deps installs it), else by png_pixels, which
    gives the same figures twenty times slower."""
    try:
        from PIL import Image
    except ImportError:
        return ink_by_rows(data)
    try:
        image = Image.open(io.BytesIO(data))
    except OSError:
        fail("a screenshot is not a PNG")
    with image:
        # The alpha channel, where there is one, is dropped, as png_pixels
        # reads only the first three channels of each pixel.
        rgb = image.convert("RGB")
    width, height = rgb.size
    colours = rgb.getcolors(maxcolors=width * height)
    # A pixel is dark where its darkest channel is below 200.
    dark = sum(count for count, c in colours if min(c) < 200)
    return dark / max(1, width * height), len(colours)


def ink_by_rows(data):
    width, height, channels, rows = png_pixels(data)
    dark, colours = 0, set()
    for row in rows:
        for x in range(0, width * channels, channels):
            rgb = row[x:x + 3]
            colours.add(rgb)
            if min(rgb) < 200:
                dark += 1
    return dark / max(1, width * height), len(colours)


class Browser:
    def __init__(self, chromium, profile):
        to_browser = os.pipe()
        from_browser = os.pipe()
        # Out of the way of fds 3 and 4, which the browser expects.
        self.fds = [fcntl.fcntl(fd, fcntl.F_DUPFD_CLOEXEC, 10) for fd in to_browser + from_browser]
        for fd in to_browser + from_browser:
            os.close(fd)
        read_end, self.write_fd, self.read_fd, write_end = self.fds

        def child():
            os.dup2(read_end, 3, inheritable=True)
            os.dup2(write_end, 4, inheritable=True)

        args = [chromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--remote-debugging-pipe",
                "--user-data-dir=" + profile, "--no-first-run", "--no-default-browser-check",
                "--disable-extensions", "--disable-background-networking", "--disable-sync",
                "--disable-component-update", "--hide-scrollbars", "--mute-audio", "about:blank"]
        self.log = open(os.path.join(profile, "..", "chromium.log"), "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.log, stderr=self.log,
                                     preexec_fn=child, pass_fds=(3, 4))
        os.close(read_end)
        os.close(write_end)
        self.events = queue.Queue()
        self.replies = {}
        self.cond = threading.Condition()
        self.next_id = 0
        threading.Thread(target=self._reader, daemon=True).start()

    def _reader(self):
        buf = b""
        while True:
            try:
                chunk = os.read(self.read_fd, 1 << 16)
            except OSError:
                chunk = b""
            if not chunk:
                with self.cond:
                    self.replies[None] = "closed"
                    self.cond.notify_all()
                return
            buf += chunk
            while b"\0" in buf:
                text, buf = buf.split(b"\0", 1)
                msg = json.loads(text)
                if "id" in msg:
                    with self.cond:
                        self.replies[msg["id"]] = msg
                        self.cond.notify_all()
                else:
                    self.events.put(msg)

    def call(self, method, params=None, session=None, timeout=20.0):
        self.next_id += 1
        ident = self.next_id
        msg = {"id": ident, "method": method, "params": params or {}}
        if session:
            msg["sessionId"] = session
        os.write(self.write_fd, json.dumps(msg).encode() + b"\0")
        end = time.monotonic() + timeout
        with self.cond:
            while ident not in self.replies:
                if None in self.replies:
                    raise RuntimeError("the browser closed its pipe during " + method)
                left = end - time.monotonic()
                if left <= 0:
                    raise RuntimeError(method + " got no answer in %g s" % timeout)
                self.cond.wait(left)
            reply = self.replies.pop(ident)
        if "error" in reply:
            raise RuntimeError(method + ": " + json.dumps(reply["error"]))
        return reply.get("result", {})

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except Exception:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        for fd in (self.write_fd, self.read_fd):
            try:
                os.close(fd)
            except OSError:
                pass
        self.log.close()


# Each fault, and how it is put into a copy of the report.
FAULTS = (
    ("a request beyond the file", "<body>", '<body><img alt="" src="http://127.0.0.1:9/x.png">'),
    ("a picture that does not show", "<svg ", '<svg style="visibility:hidden" '),
    ("a console error", "<body>", '<body><script>console.error("fault")</script>'),
)


def faults(binary, source, chromium, pdftotext):
    work = tempfile.mkdtemp(prefix="zeplix-browser.")
    try:
        make_report(binary, source, work)
        with open(os.path.join(work, "report.html"), encoding="utf-8") as f:
            html = f.read()
        for what, old, new in FAULTS:
            copy = tempfile.mkdtemp(prefix="fault.", dir=work)
            with open(os.path.join(copy, "report.html"), "w", encoding="utf-8") as f:
                f.write(html.replace(old, new, 1))
            try:
                check_report(chromium, pdftotext, copy, None)
            except SystemExit as e:
                if e.code == SKIP:
                    raise
                if e.code == 1:
                    print("  caught, as it must be: " + what, flush=True)
                    continue
            fail("a report with %s passed the browser checks" % what)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) < 3:
        fail("usage: check_html_browser.py BINARY SOURCE_DIR [OUT_DIR]")
    if sys.argv[1] == "--faults":
        chromium, pdftotext = tools()
        faults(os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3]), chromium, pdftotext)
        return
    given = sys.argv[1] == "--report"
    binary, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    keep = sys.argv[3] if len(sys.argv) > 3 else None
    chromium, pdftotext = tools()

    work = tempfile.mkdtemp(prefix="zeplix-browser.")
    try:
        if given:
            shutil.copy(source, os.path.join(work, "report.html"))
        run(None if given else binary, source, chromium, pdftotext, work, keep)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(binary, source, chromium, pdftotext, work, keep):
    if binary:
        make_report(binary, source, work)
    check_report(chromium, pdftotext, work, keep)


def make_report(binary, source, work):
    for f in ("DONNE.TAB", "BACKGR.DAT", "SOURCES.DAT", "budget.toml"):
        shutil.copy(os.path.join(source, "examples", f), work)
    env = dict(os.environ, SOURCE_DATE_EPOCH="1766390400")
    done = subprocess.run([binary, "activity", "-n", "H-3", "-s", "1", "--background", "BACKGR.DAT",
                           "--sources", "SOURCES.DAT", "--eta0", "2.5", "--budget", "budget.toml",
                           "--monte-carlo", "200", "--threads", "2", "--html", "report.html"],
                          cwd=work, env=env, stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        fail("the example run ended with status %d: %s" % (done.returncode, done.stderr))


def check_requests_and_errors(url, requests, errors):
    foreign = [u for u in requests if u != url]
    if foreign:
        fail("the report asked for more than its own file: " + ", ".join(foreign))
    if url not in requests:
        fail("the browser never asked for the report (%s)" % requests)
    if errors:
        fail("the browser reported errors:\n  " + "\n  ".join(errors))


def check_report(chromium, pdftotext, work, keep):
    report = os.path.join(work, "report.html")
    url = "file://" + report

    profile = os.path.join(work, "profile")
    os.mkdir(profile)
    started = time.monotonic()
    try:
        browser = Browser(chromium, profile)
    except OSError as e:
        skip("Chromium cannot be started: %s" % e)
    try:
        try:
            target = browser.call("Target.createTarget", {"url": "about:blank"}, timeout=30)
        except (RuntimeError, OSError) as e:
            with open(os.path.join(work, "chromium.log"), "rb") as log:
                tail = log.read()[-600:].decode(errors="replace")
            skip("Chromium does not answer (%s); its output ends with:\n%s" % (e, tail))
        session = browser.call("Target.attachToTarget", {"targetId": target["targetId"], "flatten": True})["sessionId"]
        for domain in ("Page", "Network", "Runtime", "Log"):
            browser.call(domain + ".enable", session=session)
        browser.call("Emulation.setDeviceMetricsOverride",
                     {"width": 1000, "height": 1400, "deviceScaleFactor": 1, "mobile": False}, session=session)
        browser.call("Page.navigate", {"url": url}, session=session)

        requests, errors, loaded = [], [], False
        end = time.monotonic() + 20

        def drain(until_loaded):
            nonlocal loaded
            while True:
                wait = end - time.monotonic()
                if wait <= 0 or (loaded and not until_loaded):
                    try:
                        msg = browser.events.get_nowait()
                    except queue.Empty:
                        return
                else:
                    try:
                        msg = browser.events.get(timeout=wait if until_loaded and not loaded else 0.05)
                    except queue.Empty:
                        if until_loaded and not loaded:
                            continue
                        return
                method, params = msg.get("method"), msg.get("params", {})
                if method == "Network.requestWillBeSent":
                    requests.append(params["request"]["url"])
                elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
                    errors.append("console: " + json.dumps(params.get("args")))
                elif method == "Runtime.exceptionThrown":
                    errors.append("exception: " + json.dumps(params.get("exceptionDetails")))
                elif method == "Log.entryAdded" and params["entry"].get("level") == "error":
                    errors.append("log: " + params["entry"].get("text", ""))
                elif method == "Page.loadEventFired":
                    loaded = True
                    if until_loaded:
                        return

        drain(True)
        if not loaded:
            fail("the report did not load within 20 s")
        time.sleep(0.3)
        drain(False)
        # A request or an error of the loading fails at once; what comes
        # after the pictures and the printing is checked again at the end.
        check_requests_and_errors(url, requests, errors)

        # Every picture: where it is on the page, and a screenshot of that place.
        boxes = browser.call("Runtime.evaluate", {"returnByValue": True, "expression": """
            Array.from(document.querySelectorAll('svg')).map(function (s) {
              var r = s.getBoundingClientRect();
              var f = s.closest('figure');
              return {id: f ? f.id : '', x: r.left + window.scrollX, y: r.top + window.scrollY,
                      width: r.width, height: r.height};
            })"""}, session=session)["result"]["value"]
        if len(boxes) < 9:
            fail("the report shows %d pictures, at least 9 were expected" % len(boxes))
        shots = []
        for i, b in enumerate(boxes):
            if b["width"] < 300 or b["height"] < 100:
                fail("picture %s is drawn %gx%g px" % (b["id"], b["width"], b["height"]))
            shot = browser.call("Page.captureScreenshot", {
                "format": "png", "captureBeyondViewport": True,
                "clip": {"x": b["x"], "y": b["y"], "width": b["width"], "height": b["height"], "scale": 1}},
                session=session)
            data = base64.b64decode(shot["data"])
            share, colours = ink(data)
            # A plot has axes, ticks, text and coloured data: far from blank.
            if share < 0.01 or colours < 8:
                fail("picture %s renders blank: %.4f of its pixels are dark, %d colours" % (b["id"], share, colours))
            shots.append((b["id"], share, colours))
            if keep and i in (0, len(boxes) - 1):
                with open(os.path.join(keep, "plot-%s.png" % b["id"]), "wb") as out:
                    out.write(data)
        first = browser.call("Page.captureScreenshot", {"format": "png"}, session=session)
        pdf = browser.call("Page.printToPDF", {"preferCSSPageSize": True, "printBackground": True},
                           session=session, timeout=30)
        drain(False)
    finally:
        browser.close()
    elapsed = time.monotonic() - started

    check_requests_and_errors(url, requests, errors)

    pdf_path = os.path.join(work, "report.pdf")
    with open(pdf_path, "wb") as out:
        out.write(base64.b64decode(pdf["data"]))
    text = subprocess.run([pdftotext, "-layout", pdf_path, "-"], capture_output=True, text=True).stdout
    if keep:
        shutil.copy(report, keep)
        shutil.copy(pdf_path, keep)
        with open(os.path.join(keep, "report.txt"), "w") as out:
            out.write(text)
        with open(os.path.join(keep, "first-screen.png"), "wb") as out:
            out.write(base64.b64decode(first["data"]))
    pages = text.count("\f")
    # Phrases short enough not to be wrapped in a table cell.
    for wanted in ("Activity concentration of a H-3 solution", "100.5 ± 1.7 kBq/g", "100.45 ± 0.38 kBq/g",
                   "Combined standard uncertainty u_c", "Reference time", "2026-12-22T00:00:00Z",
                   "22-DEC-2026", "H-3, measured 22-DEC-2026, zeplix7", "page 1 of ",
                   "page %d of %d" % (pages, pages), "Traceability"):
        if wanted not in text:
            fail("the printed report does not hold \"%s\"" % wanted)
    pdfinfo = shutil.which("pdfinfo")
    if pdfinfo:
        info = subprocess.run([pdfinfo, pdf_path], capture_output=True, text=True).stdout
        if "(A4)" not in info:
            fail("the printed pages are not A4:\n" + info)
    print("the report loads with no console error and asks for nothing but its file; "
          "%d pictures render (dark share %.3f to %.3f); %d A4 pages hold the result and the reference date; "
          "%.1f s in the browser" % (len(shots), min(s[1] for s in shots), max(s[1] for s in shots), pages, elapsed))


if __name__ == "__main__":
    main()
