"""Peers on the program's compiled-in ports that answer everything at once except the catalog
list, which trickles at 2 KiB/s (above the low-speed floor) and so runs to the request's limit.
Prints "list held" once the list request has arrived.
Usage: held_peer.py PKI_DIR CATALOG_PORT TOOL_PORT"""
import socket
import ssl
import struct
import sys
import threading
import time

pki, catalog_port, tool_port = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(pki + "/server.pem", pki + "/server-key.pem")


def read_head(conn):
    head = b""
    while b"\r\n\r\n" not in head:
        data = conn.recv(4096)
        if not data:
            return None
        head += data
    return head


def answer(conn, body):
    conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body) + body)


def catalog(raw):
    try:
        conn = context.wrap_socket(raw, server_side=True)
        while True:
            head = read_head(conn)
            if head is None:
                return
            if b"/soft/kovani/list" not in head.split(b"\r\n")[0]:
                answer(conn, b"{}")
                continue
            print("list held", flush=True)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 1000000\r\n\r\n{")
            while True:
                time.sleep(0.5)
                conn.sendall(b" " * 1024)
    except (OSError, ssl.SSLError):
        pass


def tool(conn):
    try:
        while read_head(conn) is not None:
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
