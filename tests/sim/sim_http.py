"""HTTP sub-service: byte-exact scripted HTTP/1.1 responses on one loopback port.

Announces "http 127.0.0.1 PORT". Every connection reads requests one after
another (keep-alive) until the peer closes or a script closes it. The request
path chooses the script:

  /shape/NAME?split=K   the response shape NAME (see SHAPES), written in two
                        pieces split at byte K with a short pause between, so
                        that the client reads them separately. Shapes marked
                        "close" close the connection after writing; the
                        "pipelined" shape writes two responses at once and
                        then swallows the next request unanswered.
  /shape/NAME/length    200 with the byte length of shape NAME as its body.
  /redirect/N           302 to /redirect/N-1 (body "moved"); at 0: 200 whose
                        body tells what this request carried: "METHOD PATH
                        cl=VALUE body=BYTES" (cl=- without Content-Length).
                        ?chunked=1 frames the 302 bodies chunked.
  /redirect-to?url=U    302 with "Location: U".
  /drip?size=S&pieces=P&interval=MS
                        Content-Length S, the body in P pieces MS apart.
  /large?size=S         Content-Length S; byte i of the body is i % 251.
  /echo                 the request body back with Content-Length;
                        ?framing=close: without length, then close.
  /inspect              every byte this connection received so far (this
                        request's head included) as the body.
"""

import socket
import time
import urllib.parse

LOOPBACK = "127.0.0.1"
PAUSE = 0.003

KEEP = "Connection: keep-alive\r\n"

# name -> (bytes, closes afterwards)
SHAPES = {
    "length": (b"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n" + KEEP.encode() + b"\r\n0123456789", False),
    "length-zero": (b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + KEEP.encode() + b"\r\n", False),
    "lower-case": (b"HTTP/1.1 200 OK\r\ncontent-length: 5\r\nconnection: keep-alive\r\n"
                   b"X-secret-key-id-b: sk1\r\n\r\nhello", False),
    "chunked": (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + KEEP.encode() +
                b"\r\n5\r\nhello\r\n0\r\n\r\n", False),
    "chunked-trailer": (b"HTTP/1.1 200 OK\r\ntransfer-encoding: Chunked\r\n" + KEEP.encode() +
                        b"\r\n4;ext=1\r\nWiki\r\n5\r\npedia\r\nE\r\n in\r\n\r\nchunks.\r\n"
                        b"0\r\nX-Trailer: t\r\n\r\n", False),
    "status-sub": (b"HTTP/1.1 401.2 Unauthorized\r\nContent-Length: 2\r\n" + KEEP.encode() + b"\r\nno", False),
    "not-found": (b"HTTP/1.1 404 Not Found\r\nContent-Length: 7\r\n" + KEEP.encode() + b"\r\nmissing", False),
    "no-content": (b"HTTP/1.1 204 No Content\r\n" + KEEP.encode() + b"\r\n", False),
    "interim": (b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 4\r\n" + KEEP.encode() +
                b"\r\ndone", False),
    "until-close": (b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nbody without length", True),
    "close-length": (b"HTTP/1.1 200 OK\r\nContent-Length: 6\r\nConnection: close\r\n\r\nclosed", True),
    "pipelined": (b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n" + KEEP.encode() + b"\r\none"
                  b"HTTP/1.1 200 OK\r\nContent-Length: 3\r\n" + KEEP.encode() + b"\r\ntwo", False),
}


def start(sim):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((LOOPBACK, 0))
    listener.listen(128)
    sim.spawn(_accept_loop, listener, sim, name="http")
    sim.announce("http", LOOPBACK, listener.getsockname()[1])


def _accept_loop(listener, sim):
    while True:
        try:
            connection, _ = listener.accept()
        except OSError:
            return
        connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        sim.spawn(_serve, connection, name="http-conn")


class _Connection:
    def __init__(self, sock):
        self.sock = sock
        self.pending = b""
        self.received = b""

    def read_request(self):
        """(method, target, headers with lower-case names, body, head bytes) or None."""
        while b"\r\n\r\n" not in self.pending:
            data = self.sock.recv(65536)
            if not data:
                return None
            self.pending += data
            self.received += data
        head, self.pending = self.pending.split(b"\r\n\r\n", 1)
        lines = head.decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        if len(parts) != 3:
            return None
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        length = int(headers.get("content-length", "0") or "0")
        while len(self.pending) < length:
            data = self.sock.recv(65536)
            if not data:
                return None
            self.pending += data
            self.received += data
        body, self.pending = self.pending[:length], self.pending[length:]
        return parts[0], parts[1], headers, body

    def send(self, data):
        self.sock.sendall(data)


def _response(status, body, extra=""):
    return ("HTTP/1.1 %s\r\nContent-Length: %d\r\n%s%s\r\n" % (status, len(body), KEEP, extra)).encode() + body


def _chunked(status, body, extra=""):
    head = ("HTTP/1.1 %s\r\nTransfer-Encoding: chunked\r\n%s%s\r\n" % (status, KEEP, extra)).encode()
    return head + b"%x\r\n" % len(body) + body + b"\r\n0\r\n\r\n"


def _serve(sock):
    connection = _Connection(sock)
    swallow_next = False
    with sock:
        try:
            while True:
                request = connection.read_request()
                if request is None:
                    return
                if swallow_next:
                    swallow_next = False
                    continue
                method, target, headers, body = request
                url = urllib.parse.urlsplit(target)
                query = dict(urllib.parse.parse_qsl(url.query))
                path = url.path
                keep = _answer(connection, method, path, query, headers, body)
                if keep == "swallow":
                    swallow_next = True
                elif not keep:
                    return
        except (OSError, ValueError):
            return


def _answer(connection, method, path, query, headers, body):
    """Writes the answer; False when the connection must close."""
    if path.startswith("/shape/"):
        name = path[len("/shape/"):]
        if name.endswith("/length"):
            shape = SHAPES.get(name[:-len("/length")])
            if shape is None:
                connection.send(_response("404 Not Found", b""))
                return True
            connection.send(_response("200 OK", str(len(shape[0])).encode()))
            return True
        shape = SHAPES.get(name)
        if shape is None:
            connection.send(_response("404 Not Found", b""))
            return True
        data, closes = shape
        split = max(0, min(len(data), int(query.get("split", "0"))))
        if split > 0:
            connection.send(data[:split])
            time.sleep(PAUSE)
        connection.send(data[split:])
        if closes:
            return False
        return "swallow" if name == "pipelined" else True

    if path.startswith("/redirect/"):
        n = int(path[len("/redirect/"):])
        frame = _chunked if query.get("chunked") == "1" else _response
        if n > 0:
            suffix = "?chunked=1" if query.get("chunked") == "1" else ""
            connection.send(frame("302 Found", b"moved", "Location: /redirect/%d%s\r\n" % (n - 1, suffix)))
        else:
            told = "%s %s cl=%s body=%d" % (method, path, headers.get("content-length", "-"), len(body))
            connection.send(_response("200 OK", told.encode()))
        return True

    if path == "/redirect-to":
        connection.send(_response("302 Found", b"elsewhere", "Location: %s\r\n" % query.get("url", "")))
        return True

    if path == "/drip":
        size = int(query.get("size", "0"))
        pieces = max(1, int(query.get("pieces", "1")))
        interval = int(query.get("interval", "0")) / 1000.0
        payload = bytes(i % 251 for i in range(size))
        connection.send(("HTTP/1.1 200 OK\r\nContent-Length: %d\r\n%s\r\n" % (size, KEEP)).encode())
        step = (size + pieces - 1) // pieces
        for offset in range(0, size, step):
            time.sleep(interval)
            connection.send(payload[offset:offset + step])
        return True

    if path == "/large":
        size = int(query.get("size", "0"))
        pattern = bytes(i % 251 for i in range(251 * 4096))
        connection.send(("HTTP/1.1 200 OK\r\nContent-Length: %d\r\n%s\r\n" % (size, KEEP)).encode())
        sent = 0
        while sent < size:
            piece = pattern[:min(len(pattern), size - sent)]
            connection.send(piece)
            sent += len(piece)
        return True

    if path == "/echo":
        if query.get("framing") == "close":
            connection.send(b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body)
            return False
        connection.send(_response("200 OK", body))
        return True

    if path == "/inspect":
        connection.send(_response("200 OK", connection.received))
        return True

    connection.send(_response("404 Not Found", b""))
    return True
