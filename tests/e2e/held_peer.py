"""Peers on the program's compiled-in ports that answer everything at once except what the mode
holds, which trickles at 2 KiB/s (above the low-speed floor) and so runs to the request's limit.
  list   (the default) the catalog list is held; prints "list held" once it was asked for.
  icon   the list names three recommended applications whose icons are held; prints "icon held".
  served the list and its icons are answered; prints "icon served" for each icon.
Prints "tool PATH" for every request to the tool service.
Usage: held_peer.py PKI_DIR CATALOG_PORT TOOL_PORT [MODE]"""
import json
import socket
import ssl
import struct
import sys
import threading
import time

pki, catalog_port, tool_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
mode = sys.argv[4] if len(sys.argv) > 4 else "list"
APPS = ["1301", "1302", "1303"]
LIST = json.dumps({"msg": "ok", "token": "t", "data": [
    {"id": a, "name": "应用 " + a, "info": "i", "des": "d", "version": "1.0", "updated_at": "2026-01-01",
     "url": "https://127.0.0.1:%d/pkg/%s.sh" % (catalog_port, a), "icon": "https://127.0.0.1:%d/icon/%s.png" % (catalog_port, a),
     "size": "100", "args": "", "path": "", "silent": 1, "imgs": [], "type": ["推荐安装"]} for a in APPS]},
    ensure_ascii=False).encode()
PNG = b"\x89PNG\r\n\x1a\n" + b"p" * 2000
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(pki + "/server.pem", pki + "/server-key.pem")


def read_head(conn):
    """One request's head; its body, when it has one, is read and dropped."""
    head = b""
    while b"\r\n\r\n" not in head:
        data = conn.recv(1)
        if not data:
            return None
        head += data
    length = 0
    for field in head.split(b"\r\n")[1:]:
        name, _, value = field.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or 0)
    while length > 0:
        data = conn.recv(min(length, 65536))
        if not data:
            return None
        length -= len(data)
    return head


def answer(conn, body, kind=b"application/json"):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: %d\r\n\r\n" % (kind, len(body)) + body)


def trickle(conn, kind):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: %s\r\nContent-Length: 1000000\r\n\r\n" % kind)
    while True:
        time.sleep(0.5)
        conn.sendall(b" " * 1024)


def catalog(raw):
    try:
        conn = context.wrap_socket(raw, server_side=True)
        while True:
            head = read_head(conn)
            if head is None:
                return
            line = head.split(b"\r\n")[0]
            if b"/soft/kovani/list" in line:
                if mode == "list":
                    print("list held", flush=True)
                    trickle(conn, b"application/json")
                answer(conn, LIST)
            elif b"/icon/" in line:
                if mode == "icon":
                    print("icon held", flush=True)
                    trickle(conn, b"image/png")
                answer(conn, PNG, b"image/png")
                print("icon served", flush=True)
            else:
                answer(conn, b"{}")
    except (OSError, ssl.SSLError):
        pass


def tool(conn):
    try:
        while True:
            head = read_head(conn)
            if head is None:
                return
            print("tool " + head.split(b"\r\n")[0].split(b" ")[1].decode(), flush=True)
            answer(conn, b'{"code":200}')
    except OSError:
        pass


def listen(port, serve):
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEPORT, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(16)
    while True:
        conn, _ = listener.accept()
        # Connections end with a reset, the client having read everything: no TIME_WAIT on the
        # ports holds up the next test's service.
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


threading.Thread(target=listen, args=(catalog_port, catalog), daemon=True).start()
listen(tool_port, tool)
