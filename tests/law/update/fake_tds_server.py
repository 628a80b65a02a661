#!/usr/bin/env python3
"""A small update server that speaks just enough TDS 7.4 for the update workers, and stalls where it
is told to:

  fake_tds_server.py MODE [ROWS]

  login   answers the pre-login, then never answers the login
  query   logs in, then never answers the first SELECT
  rows    logs in, answers a SELECT with its columns and one row, then stalls in mid-rows
  none    answers everything (ROWS laws numbered 92001 ...)

It prints the port it listens on (loopback) as one line, then serves until killed. A stalled
connection is held open and silent until the client goes.
"""

import socket
import struct
import sys
import threading
import time


def packet(kind, payload):
    return struct.pack(">BBHHBB", kind, 0x01, 8 + len(payload), 0, 1, 0) + payload


def read_message(conn):
    """One client message (all its packets): (type, payload), or None when the client went."""
    data = b""
    kind = None
    while True:
        head = recv_exact(conn, 8)
        if head is None:
            return None
        kind, status, length = head[0], head[1], struct.unpack(">H", head[2:4])[0]
        body = recv_exact(conn, length - 8)
        if body is None:
            return None
        data += body
        if status & 0x01:
            return kind, data


def recv_exact(conn, n):
    buf = b""
    while len(buf) < n:
        chunk = conn.recv(n - len(buf))
        if not chunk:
            return None
        buf += chunk
    return buf


def stall(conn):
    while True:
        try:
            if not conn.recv(4096):
                return
        except OSError:
            return


def prelogin_answer():
    options = [(0x00, bytes([15, 0, 0x07, 0xD0, 0, 0])), (0x01, bytes([0x02])), (0x02, b"\x00"),
               (0x03, b""), (0x04, b"\x00")]
    offset = 5 * len(options) + 1
    head = b""
    body = b""
    for token, value in options:
        head += struct.pack(">BHH", token, offset + len(body), len(value))
        body += value
    return head + b"\xff" + body


def ucs2(text):
    return text.encode("utf-16-le")


def b_varchar(text):
    return bytes([len(text)]) + ucs2(text)


def done(count=None, more=False):
    status = (0x10 if count is not None else 0) | (0x01 if more else 0)
    return b"\xfd" + struct.pack("<HHQ", status, 0xC1, count or 0)


def login_answer():
    ack = struct.pack("<B", 1) + bytes([0x74, 0x00, 0x00, 0x04]) + b_varchar("Fake Server") + bytes([15, 0, 0, 0])
    token = b"\xad" + struct.pack("<H", len(ack)) + ack
    db = b"\x01" + b_varchar("u3094718265") + b_varchar("master")
    env = b"\xe3" + struct.pack("<H", len(db)) + db
    size = b"\x04" + b_varchar("4096") + b_varchar("4096")
    env += b"\xe3" + struct.pack("<H", len(size)) + size
    return env + token + done()


COLLATION = bytes([0x09, 0x04, 0xD0, 0x00, 0x34])


def nvarchar_column(name):
    return struct.pack("<IH", 0, 0x0009) + b"\xe7" + struct.pack("<H", 8000) + COLLATION + b_varchar(name)


def int_column(name):
    return struct.pack("<IH", 0, 0x0009) + b"\x26\x04" + b_varchar(name)


def columns_for(sql):
    """The columns a SELECT of the workers names, in its order."""
    lower = sql.lower()
    head = lower[lower.index("select") + 6:lower.index(" from ")]
    names = [n.strip().strip("[]") for n in head.split(",")]
    if names == ["*"]:
        names = ["title", "unit", "date", "type", "xh", "content"]
    return names


def row_of(names, xh):
    out = b"\xd1"
    for n in names:
        if n in ("xh", "type"):
            out += b"\x04" + struct.pack("<i", xh if n == "xh" else 11)
        else:
            text = {"title": "法规%d" % xh, "unit": "国务院", "date": "2009-07-08", "content": "正文%d" % xh}.get(n, "")
            out += struct.pack("<H", len(ucs2(text))) + ucs2(text)
    return out


def metadata(names):
    cols = b"".join(int_column(n) if n in ("xh", "type") else nvarchar_column(n) for n in names)
    return b"\x81" + struct.pack("<H", len(names)) + cols


def serve(conn, mode, rows):
    try:
        msg = read_message(conn)
        if msg is None:
            return
        conn.sendall(packet(0x04, prelogin_answer()))
        msg = read_message(conn)
        if msg is None:
            return
        if mode == "login":
            stall(conn)
            return
        conn.sendall(packet(0x04, login_answer()))
        while True:
            msg = read_message(conn)
            if msg is None:
                return
            kind, payload = msg
            if kind == 0x06:  # attention: the client gave up on its statement
                conn.sendall(packet(0x04, b"\xfd" + struct.pack("<HHQ", 0x20, 0, 0)))
                continue
            # A batch after its ALL_HEADERS block.
            skip = struct.unpack("<I", payload[:4])[0] if len(payload) >= 4 else 0
            sql = payload[skip:].decode("utf-16-le", "replace")
            if "select" not in sql.lower():
                conn.sendall(packet(0x04, done()))
                continue
            if mode == "query":
                stall(conn)
                return
            names = columns_for(sql)
            lower = sql.lower()
            if "xh =" in lower:
                wanted = [int(lower.rsplit("=", 1)[1].strip())]
            else:
                wanted = [92001 + i for i in range(rows)]
            if mode == "rows":
                conn.sendall(packet(0x04, metadata(names) + row_of(names, 92001)))
                stall(conn)
                return
            body = metadata(names) + b"".join(row_of(names, x) for x in wanted) + done(len(wanted))
            conn.sendall(packet(0x04, body))
    except OSError:
        pass
    finally:
        conn.close()


def main():
    mode = sys.argv[1]
    rows = int(sys.argv[2]) if len(sys.argv) > 2 else 3
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn, mode, rows), daemon=True).start()


if __name__ == "__main__":
    main()
