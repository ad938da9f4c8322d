#!/usr/bin/env python3
"""Drives the web face's page in headless chromium over the DevTools protocol
(a minimal WebSocket client on the standard library only).

    browser_page.py DEVTOOLS_PORT COMMAND...

Commands, run in order; the first that fails ends the script with exit 1:
    wait JS           until the expression is true (15 s at most)
    eval JS           run it once
    screenshot FILE   a PNG of the page
    login NAME:PASS   send this Basic login with every request from now on, as
                      the browser does once its login prompt was answered
    open URL          load the page at URL
"""
import base64
import json
import os
import socket
import struct
import sys
import time
import urllib.request

WAIT_LIMIT = 15.0


class DevTools:
    def __init__(self, port):
        targets = json.load(urllib.request.urlopen(f"http://127.0.0.1:{port}/json/list"))
        page = next(t for t in targets if t["type"] == "page")
        path = page["webSocketDebuggerUrl"].split(str(port), 1)[1]
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall((f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\n"
                           "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                           f"Sec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += self.sock.recv(1)
        if b" 101 " not in answer.split(b"\r\n", 1)[0]:
            raise RuntimeError("no WebSocket: " + answer.decode(errors="replace"))
        self.next_id = 0

    def _send(self, text):
        payload = text.encode()
        mask = os.urandom(4)
        header = bytes([0x81])
        if len(payload) < 126:
            header += bytes([0x80 | len(payload)])
        elif len(payload) < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", len(payload))
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", len(payload))
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        self.sock.sendall(header + mask + masked)

    def _exact(self, count):
        data = b""
        while len(data) < count:
            chunk = self.sock.recv(count - len(data))
            if not chunk:
                raise RuntimeError("DevTools closed the connection")
            data += chunk
        return data

    def _receive(self):
        message = b""
        while True:
            first, second = self._exact(2)
            length = second & 0x7F
            if length == 126:
                length = struct.unpack(">H", self._exact(2))[0]
            elif length == 127:
                length = struct.unpack(">Q", self._exact(8))[0]
            message += self._exact(length)
            if first & 0x80:
                return json.loads(message)

    def call(self, method, **params):
        self.next_id += 1
        self._send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            reply = self._receive()
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply["result"]

    def evaluate(self, expression):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        if "exceptionDetails" in result:
            raise RuntimeError(f"{expression}: {result['exceptionDetails']}")
        return result["result"].get("value")


def main():
    tools = DevTools(int(sys.argv[1]))
    commands = sys.argv[2:]
    while commands:
        command, argument, commands = commands[0], commands[1], commands[2:]
        if command == "wait":
            limit = time.monotonic() + WAIT_LIMIT
            while not tools.evaluate(argument):
                if time.monotonic() > limit:
                    print(f"not true within {WAIT_LIMIT:.0f} s: {argument}")
                    print("page text: " + str(tools.evaluate("document.body.innerText"))[:2000])
                    return 1
                time.sleep(0.1)
        elif command == "eval":
            tools.evaluate(argument)
        elif command == "login":
            tools.call("Network.enable")
            basic = base64.b64encode(argument.encode()).decode()
            tools.call("Network.setExtraHTTPHeaders", headers={"Authorization": "Basic " + basic})
        elif command == "open":
            tools.call("Page.navigate", url=argument)
        elif command == "screenshot":
            shot = tools.call("Page.captureScreenshot", format="png", captureBeyondViewport=True)
            with open(argument, "wb") as file:
                file.write(base64.b64decode(shot["data"]))
        else:
            print("unknown command " + command)
            return 2
        print(f"ok: {command} {argument}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
