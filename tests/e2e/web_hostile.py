#!/usr/bin/env python3
"""One hostile client's probe against the web face, with a good client asking
for /api/status all the while: each of its answers must come within 1 s.
    web_hostile.py CASE HOST PORT
Prints what it found; exit 0 pass, 1 fail."""
import socket
import sys
import threading
import time

CASE, HOST, PORT = sys.argv[1], sys.argv[2], int(sys.argv[3])
failures = []


def fail(message):
    failures.append(message)
    print("FAIL:", message, flush=True)


def connect(timeout=5.0, receive_buffer=None):
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if receive_buffer:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
    sock.settimeout(timeout)
    sock.connect((HOST, PORT))
    return sock


def request(path, host="localhost", extra=""):
    return (f"GET {path} HTTP/1.1\r\nHost: {host}\r\n{extra}\r\n").encode()


def read_answer(sock, buffered=b""):
    """One answer with a Content-Length body: (status, headers, body, rest)."""
    data = buffered
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the head ended")
        data += chunk
    head, _, data = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    length = int(headers.get("content-length", "0"))
    while len(data) < length:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the body ended")
        data += chunk
    return status, headers, data[:length], data[length:]


def closed_within(sock, seconds):
    """True when the server ends the connection within seconds."""
    sock.settimeout(seconds)
    try:
        while sock.recv(65536):
            pass
        return True
    except socket.timeout:
        return False
    except OSError:
        return True


def get(path, host="localhost", timeout=1.0):
    with connect(timeout) as sock:
        sock.sendall(request(path, host, "Connection: close\r\n"))
        return read_answer(sock)


class GoodClient(threading.Thread):
    """Asks for /api/status every 200 ms until stopped; every answer is 200
    and comes within 1 s."""

    def __init__(self):
        super().__init__(daemon=True)
        self.stopping = threading.Event()
        self.asked = 0
        self.slowest = 0.0

    def run(self):
        while not self.stopping.is_set():
            began = time.monotonic()
            try:
                status, _, body, _ = get("/api/status")
                if status != 200 or not body.startswith(b"{"):
                    fail(f"the good client got {status}")
            except OSError as error:
                fail(f"the good client was not served within 1 s: {error!r}")
            self.slowest = max(self.slowest, time.monotonic() - began)
            self.asked += 1
            self.stopping.wait(0.2)

    def stop(self):
        if self.stopping.is_set():
            return
        while self.asked < 5 and self.is_alive():
            time.sleep(0.1)
        self.stopping.set()
        self.join()
        print(f"good client: {self.asked} answers, slowest {self.slowest * 1000:.0f} ms")


def live_client(receive_buffer=None):
    sock = connect(5.0, receive_buffer)
    sock.sendall(request("/api/events"))
    return sock


def case_drip(good):
    # 16 live clients that read, and 20 connections sending a byte every 2 s.
    live = [live_client() for _ in range(16)]
    drips = [connect() for _ in range(20)]
    began = time.monotonic()
    text = request("/api/status")
    sent = 0
    while time.monotonic() - began < 12:
        for sock in drips:
            try:
                sock.send(text[sent:sent + 1])
            except OSError:
                pass
        sent += 1
        for sock in live:
            sock.settimeout(0.01)
            try:
                sock.recv(65536)
            except OSError:
                pass
        time.sleep(2)
    for sock in drips:
        if not closed_within(sock, 1):
            fail("a dripping connection was still open after 12 s")
    for sock in live + drips:
        sock.close()


def flood(count):
    try:
        with connect(10) as sock:
            sock.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n")
            line = b"X-Flood: 0123456789\r\n"
            block = line * 10000
            for _ in range(count // 10000):
                sock.sendall(block)
    except OSError:
        pass  # refused and closed, as it should be


def case_header_flood(good):
    flood(3_000_000)
    floods = [threading.Thread(target=flood, args=(1_000_000,)) for _ in range(8)]
    for thread in floods:
        thread.start()
    for thread in floods:
        thread.join()
    with connect() as sock:
        sock.sendall(b"GET / HTTP/1.1\r\nHost: localhost\r\n" + b"X-Flood: 1\r\n" * 200 + b"\r\n")
        status, _, _, _ = read_answer(sock)
        if status != 431:
            fail(f"200 fields answered {status}, expected 431")


def case_range_list(good):
    _, _, whole, _ = get("/app.js")
    for ranges, expected in ((200, 200), (3000, 431)):
        with connect() as sock:
            sock.sendall(request("/app.js", extra="Range: bytes=" + ",".join(["0-"] * ranges) + "\r\n"))
            status, headers, body, _ = read_answer(sock)
            if status != expected:
                fail(f"a list of {ranges} ranges answered {status}, expected {expected}")
            if status == 200 and body != whole:
                fail("a range list did not get the whole script alone")
    # 20 clients that ask for a range list and never read.
    idle = []
    for _ in range(20):
        sock = connect(receive_buffer=4096)
        sock.sendall(request("/app.js", extra="Range: bytes=" + ",".join(["0-"] * 1000) + "\r\n"))
        idle.append(sock)
    time.sleep(3)
    for sock in idle:
        sock.close()


def case_foreign_host(good):
    for path in ("/", "/api/devices", "/metrics", "/api/events"):
        status, _, _, _ = get(path, host="evil.example")
        if status != 403:
            fail(f"{path} with Host: evil.example answered {status}, expected 403")
    for host in ("localhost", f"127.0.0.1:{PORT}", "[::1]", "velko.localhost", "plant.example"):
        status, _, _, _ = get("/api/status", host=host)
        if status != 200:
            fail(f"Host: {host} answered {status}, expected 200")
    status, _, _, _ = get("/api/status", host="PLANT.example:8443")
    if status != 200:
        fail(f"the allowed name in capitals answered {status}")


def case_open_bind(good):
    # No Host check beyond loopback: a reverse proxy or a name of the
    # machine's own reaches it.
    for host in ("evil.example", "plant-pc.example:8090"):
        status, _, _, _ = get("/api/status", host=host)
        if status != 200:
            fail(f"Host: {host} on an open bind answered {status}, expected 200")


def case_live_not_reading(good):
    # 16 live clients with a small window that never read: each is dropped
    # once a write has waited 10 s, and its place frees.
    sleepers = [live_client(receive_buffer=4096) for _ in range(16)]
    time.sleep(1)
    with live_client() as extra:
        status, _, _, _ = read_answer(extra)
        if status != 503:
            fail(f"the 17th live client got {status}, expected 503")
    deadline = time.monotonic() + 25
    while True:
        with live_client() as sock:
            sock.settimeout(2)
            head = sock.recv(65536)
            if head.startswith(b"HTTP/1.1 200"):
                print(f"a place freed after {25 - (deadline - time.monotonic()):.1f} s")
                break
        if time.monotonic() > deadline:
            fail("no live client was dropped within 25 s")
            break
        time.sleep(1)
    for sock in sleepers:
        sock.close()


def case_pipelining(good):
    with connect() as sock:
        sock.sendall(request("/api/status") + request("/app.js") + request("/metrics"))
        rest = b""
        answers = []
        for _ in range(3):
            status, headers, body, rest = read_answer(sock, rest)
            answers.append((status, headers.get("content-type", ""), body[:1]))
    types = [a[1].split(";")[0] for a in answers]
    if [a[0] for a in answers] != [200, 200, 200] or types != [
            "application/json", "text/javascript", "text/plain"]:
        fail(f"pipelined answers out of order or missing: {answers}")


def case_connect_burst(good):
    socks = []
    began = time.monotonic()
    for _ in range(50):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        sock.setblocking(False)
        sock.connect_ex((HOST, PORT))
        socks.append(sock)
    for sock in socks:
        sock.setblocking(True)
        sock.settimeout(1)
        try:
            sock.sendall(request("/api/status", extra="Connection: close\r\n"))
            status, _, _, _ = read_answer(sock)
            if status != 200:
                fail(f"a connection of the burst got {status}")
        except OSError as error:
            fail(f"a connection of the burst was not served within 1 s: {error!r}")
        sock.close()
    print(f"burst of 50 served in {(time.monotonic() - began) * 1000:.0f} ms")
    good.stop()  # it would need a place of the 64
    # Beyond 64 at once a connection is closed as soon as it is accepted;
    # the idle ones close after 5 s.
    held = [connect() for _ in range(64)]
    time.sleep(0.2)
    with connect() as extra:
        if not closed_within(extra, 1):
            fail("the 65th connection was not closed at once")
    for sock in held:
        if not closed_within(sock, 7):
            fail("an idle connection was still open after 7 s")
    for sock in held:
        sock.close()


def main():
    good = GoodClient()
    good.start()
    globals()["case_" + CASE](good)
    good.stop()
    status, _, _, _ = get("/api/status")
    if status != 200:
        fail(f"after the probe /api/status answered {status}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
