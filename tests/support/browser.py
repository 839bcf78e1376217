"""The documentation site as a reader's browser shows it: the built site
served on the loopback, every page loaded in Debian's headless Chromium,
driven over its DevTools protocol (Debian's python3-websocket).

`check_site(site_dir)` returns the problems found, one line each: a
console error or an uncaught exception, a request that failed or answered
4xx/5xx, an image that did not load, and a link to a page or an anchor the
site does not have.
"""

import functools
import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

BROWSERS = ("chromium", "chromium-browser")

FLAGS = ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update",
         "--disable-sync")


def browser():
    """The path of Chromium, or None."""
    for name in BROWSERS:
        found = shutil.which(name)
        if found:
            return found
    return None


class _Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass


class Server:
    """The site served on 127.0.0.1, on a free port, in a thread."""

    def __init__(self, root):
        handler = functools.partial(_Quiet, directory=root)
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.base = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


class Chromium:
    """A headless Chromium of its own profile, and one page target's
    DevTools session."""

    def __init__(self, path, timeout=30.0):
        import websocket
        self.profile = tempfile.mkdtemp(prefix="korrin-chromium-")
        command = [path, *FLAGS, "--user-data-dir=" + self.profile,
                   "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=0"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            command.append("--no-sandbox")     # Chromium refuses its sandbox as root
        # Chromium's log goes to a file: a pipe nobody reads fills up with
        # its complaints about the missing D-Bus, and Chromium then stops
        # before it writes its DevTools port.
        self.log = tempfile.TemporaryFile()
        self.process = subprocess.Popen(command + ["about:blank"], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.log)
        try:
            port = self._port(timeout)
            deadline = time.monotonic() + timeout
            while True:
                with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port,
                                            timeout=timeout) as answer:
                    pages = [t for t in json.load(answer) if t.get("type") == "page"]
                if pages or time.monotonic() > deadline:
                    break
                time.sleep(0.1)
            # No Origin header: Chromium refuses a socket from an origin it was
            # not told to allow.
            self.socket = websocket.create_connection(pages[0]["webSocketDebuggerUrl"],
                                                      timeout=timeout, suppress_origin=True)
        except BaseException:
            self.close()
            raise
        self.ids = 0
        self.events = []

    def _log(self):
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def _port(self, timeout):
        """The DevTools port Chromium chose, from its profile's file."""
        marker = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("Chromium ended at start (exit status %d): %s" % (
                    self.process.returncode, self._log()[-2000:]))
            try:
                with open(marker) as f:
                    first = f.readline().strip()
                if first:
                    return int(first)
            except (OSError, ValueError):
                pass
            time.sleep(0.05)
        raise RuntimeError("Chromium opened no DevTools port within %g s" % timeout)

    def call(self, method, **params):
        """A DevTools command's result; the events that came meanwhile are
        kept in `events`."""
        self.ids += 1
        self.socket.send(json.dumps({"id": self.ids, "method": method, "params": params}))
        while True:
            message = json.loads(self.socket.recv())
            if message.get("id") == self.ids:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (method, message["error"]))
                return message.get("result", {})
            if "method" in message:
                self.events.append(message)

    def wait(self, method, timeout):
        """Reads events until one named `method` arrives (True) or the time
        is up (False)."""
        deadline = time.monotonic() + timeout
        while True:
            if any(e["method"] == method for e in self.events):
                return True
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            self.socket.settimeout(left)
            try:
                message = json.loads(self.socket.recv())
            except Exception:       # the socket's timeout
                return False
            if "method" in message:
                self.events.append(message)

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return result["result"].get("value")

    def close(self):
        socket = getattr(self, "socket", None)
        if socket is not None:
            socket.close()
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)


def pages(site_dir):
    """The site's pages, as paths relative to it ("index.html",
    "runs/index.html", ...)."""
    found = []
    for folder, _, names in os.walk(site_dir):
        for name in names:
            if name.endswith(".html"):
                found.append(os.path.relpath(os.path.join(folder, name), site_dir)
                             .replace(os.sep, "/"))
    return sorted(found)


# What a page holds once it has loaded: its images that did not load, its
# links and the ids its anchors can point to.
_INSPECT = """(() => ({
  images: Array.from(document.images)
    .filter(i => !(i.complete && i.naturalWidth > 0)).map(i => i.currentSrc || i.src),
  links: Array.from(document.querySelectorAll('a[href]')).map(a => a.href),
  ids: Array.from(document.querySelectorAll('[id]')).map(e => e.id),
}))()"""


def _problems_of(events, page):
    problems = []
    for event in events:
        method, params = event["method"], event.get("params", {})
        if method == "Runtime.exceptionThrown":
            details = params.get("exceptionDetails", {})
            text = details.get("exception", {}).get("description") or details.get("text")
            problems.append("%s: uncaught exception: %s" % (page, text))
        elif method == "Runtime.consoleAPICalled" and params.get("type") in ("error", "assert"):
            text = " ".join(str(a.get("value", a.get("description", "")))
                            for a in params.get("args", []))
            problems.append("%s: console error: %s" % (page, text))
        elif method == "Log.entryAdded" and params.get("entry", {}).get("level") == "error":
            entry = params["entry"]
            problems.append("%s: console error: %s %s" % (page, entry.get("text"),
                                                         entry.get("url", "")))
        elif method == "Network.responseReceived":
            response = params.get("response", {})
            if response.get("status", 200) >= 400:
                problems.append("%s: %s answered %s" % (page, response.get("url"),
                                                       response.get("status")))
        elif method == "Network.loadingFailed" and not params.get("canceled"):
            problems.append("%s: a request failed: %s" % (page, params.get("errorText")))
    return problems


def check_site(site_dir, timeout=30.0):
    """The problems of every page of the site in `site_dir`, one line each."""
    path = browser()
    if path is None:
        raise RuntimeError("no Chromium (Debian's chromium package)")
    problems = []
    seen = {}          # page URL (without fragment) -> its ids
    links = []         # (page, link)
    with Server(site_dir) as server:
        chromium = Chromium(path, timeout)
        try:
            for domain in ("Page", "Runtime", "Log", "Network"):
                chromium.call(domain + ".enable")
            for page in pages(site_dir):
                url = server.base + page
                chromium.events = []
                chromium.call("Page.navigate", url=url)
                if not chromium.wait("Page.loadEventFired", timeout):
                    problems.append("%s: did not load within %g s" % (page, timeout))
                    continue
                # What the page's scripts do after the load event (the
                # search's worker) settles meanwhile.
                chromium.wait("never", 0.3)
                found = chromium.evaluate(_INSPECT)
                problems.extend(_problems_of(chromium.events, page))
                problems.extend("%s: broken image %s" % (page, i) for i in found["images"])
                seen[url] = set(found["ids"])
                if page.endswith("/index.html"):
                    seen[url[:-len("index.html")]] = seen[url]
                if page == "index.html":
                    seen[server.base] = seen[url]
                links.extend((page, link) for link in found["links"])
        finally:
            chromium.close()
        problems.extend(_broken_links(links, seen, server.base, timeout))
    return problems


def _broken_links(links, seen, base, timeout):
    """The links to the site that lead nowhere: a page it does not have, or
    an anchor its page lacks.  Links off the site are not followed (the
    test has no network)."""
    problems = []
    answers = {}
    for page, link in links:
        target, _, fragment = link.partition("#")
        if not target.startswith(base):
            continue
        if target not in seen:
            if target not in answers:
                try:
                    with urllib.request.urlopen(target, timeout=timeout) as answer:
                        answers[target] = answer.status
                except urllib.error.HTTPError as exc:
                    answers[target] = exc.code
            if answers[target] >= 400:
                problems.append("%s: broken link %s (%d)" % (page, link, answers[target]))
            continue
        if fragment and urllib.parse.unquote(fragment) not in seen[target]:
            problems.append("%s: broken link %s (no such anchor)" % (page, link))
    return problems
