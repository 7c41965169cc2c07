#!/usr/bin/env python3
"""Test update server: serves update descriptions and packages from a folder on 127.0.0.1.

Usage: update_server.py --root DIR --port-file FILE --log FILE

Every request is appended to the log as one line "METHOD<TAB>PATH<TAB>HOST" before it is
answered. A file DIR/.rules.json (read again for every request) may give a path an answer of
its own:
  {"/zol/update/Update.ini": {"status": 404, "body": "<html>..."},
   "/p/a.QVX": {"announce": 99999},      # Content-Length that does not match the body
   "/p/b.QVX": {"break_after": 100},     # true length announced, 100 bytes sent, then cut
   "/p/c.QVX": {"delay": 3600},          # answers only after that many seconds
   "/p/d.QVX": {"chunked": true},        # chunked transfer encoding, no Content-Length
   "/p/e.QVX": {"trickle": [2048, 0.2]}, # the body in pieces of 2048 bytes, one every 0.2 s
   "/p/f.QVX": {"stall_after": 100},     # 100 bytes sent, then silence with the connection kept
   "/old": {"status": 302, "location": "http://127.0.0.1:1/new"}}
Without a rule a path is the file below DIR (200) or 404.
"""
import argparse
import http.server
import json
import os
import socket
import socketserver
import sys
import threading
import time

LOG_LOCK = threading.Lock()


def make_handler(root, log_path):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def do_GET(self):
            self.answer(send_body=True)

        def do_HEAD(self):
            self.answer(send_body=False)

        def do_POST(self):
            self.answer(send_body=True)

        def answer(self, send_body):
            host = self.headers.get("Host", "")
            with LOG_LOCK, open(log_path, "a", encoding="utf-8") as log:
                log.write(f"{self.command}\t{self.path}\t{host}\n")
            try:
                with open(os.path.join(root, ".rules.json"), encoding="utf-8") as f:
                    rules = json.load(f)
            except (OSError, ValueError):
                rules = {}
            rule = rules.get(self.path.split("?")[0], {})
            if rule.get("delay"):
                time.sleep(float(rule["delay"]))
            status = int(rule.get("status", 200))
            if "body" in rule:
                body = rule["body"].encode("utf-8")
            else:
                local = os.path.normpath(os.path.join(root, self.path.split("?")[0].lstrip("/")))
                if not local.startswith(os.path.abspath(root) + os.sep) or not os.path.isfile(local):
                    status, body = (404, b"<html><body>Not Found</body></html>") if "status" not in rule else (status, b"")
                else:
                    with open(local, "rb") as f:
                        body = f.read()
            self.send_response(status)
            if "location" in rule:
                self.send_header("Location", rule["location"])
            self.send_header("Content-Type", "application/octet-stream")
            if rule.get("chunked"):
                self.send_header("Transfer-Encoding", "chunked")
            else:
                self.send_header("Content-Length", str(rule.get("announce", len(body))))
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            if not send_body:
                return
            if "break_after" in rule:
                self.wfile.write(body[: int(rule["break_after"])])
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
                return
            if rule.get("chunked"):
                for start in range(0, len(body), 1000):
                    piece = body[start:start + 1000]
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                self.wfile.write(b"0\r\n\r\n")
                return
            if "stall_after" in rule:
                self.wfile.write(body[: int(rule["stall_after"])])
                self.wfile.flush()
                # Silent until the client gives up (its end of the connection closes).
                self.connection.settimeout(600)
                try:
                    while self.connection.recv(1):
                        pass
                except OSError:
                    pass
                return
            if "trickle" in rule:
                size, pause = int(rule["trickle"][0]), float(rule["trickle"][1])
                try:
                    for start in range(0, len(body), size):
                        self.wfile.write(body[start:start + size])
                        self.wfile.flush()
                        time.sleep(pause)
                except OSError:
                    pass  # the client gave up
                return
            self.wfile.write(body)

    return Handler


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    server = Server(("127.0.0.1", args.port), make_handler(root, args.log))
    tmp = args.port_file + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.rename(tmp, args.port_file)
    # Ends with the test that started it, however that test ends.
    parent = os.getppid()

    def watch_parent():
        while os.getppid() == parent:
            time.sleep(0.2)
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
