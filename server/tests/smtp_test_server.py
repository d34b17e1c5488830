#!/usr/bin/env python3
"""A small SMTP server for the service's mail tests, on 127.0.0.1 only.

usage: smtp_test_server.py MODE OUT_DIR [CERT KEY]

MODE is "plain" (no STARTTLS offered), "starttls" (offers STARTTLS and refuses mail before it)
or "tls" (TLS from the first byte, as for smtps://). CERT and KEY (PEM) are needed for the two
TLS modes. Every message received is written to OUT_DIR/NNNN.eml, with a first line
"X-Test-Transport: tls" or "X-Test-Transport: plain" telling how it arrived. The port chosen is
written to OUT_DIR/port once the server accepts connections.
"""
import os
import socketserver
import ssl
import sys
import threading

MODE, OUT = sys.argv[1], sys.argv[2]
CONTEXT = None
if MODE in ("starttls", "tls"):
    CONTEXT = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    CONTEXT.load_cert_chain(sys.argv[3], sys.argv[4])

counter = 0
counter_lock = threading.Lock()


def store(message: bytes, secure: bool) -> None:
    global counter
    with counter_lock:
        counter += 1
        name = os.path.join(OUT, "%04d.eml" % counter)
    tmp = name + ".tmp"
    with open(tmp, "wb") as f:
        f.write(b"X-Test-Transport: " + (b"tls" if secure else b"plain") + b"\r\n")
        f.write(message)
    os.rename(tmp, name)


class Session(socketserver.StreamRequestHandler):
    timeout = 30

    def setup(self):
        self.secure = False
        if MODE == "tls":
            self.request = CONTEXT.wrap_socket(self.request, server_side=True)
            self.secure = True
        super().setup()

    def reply(self, line: str) -> None:
        self.wfile.write(line.encode() + b"\r\n")
        self.wfile.flush()

    def handle(self):
        self.reply("220 localhost test SMTP")
        while True:
            raw = self.rfile.readline(4096)
            if not raw:
                return
            verb = raw.decode("utf-8", "replace").strip().split(" ", 1)[0].upper()
            if verb == "EHLO":
                lines = ["250-localhost", "250-8BITMIME"]
                if MODE == "starttls" and not self.secure:
                    lines.append("250-STARTTLS")
                lines.append("250 SIZE 10485760")
                for line in lines:
                    self.reply(line)
            elif verb == "HELO":
                self.reply("250 localhost")
            elif verb == "STARTTLS" and MODE == "starttls" and not self.secure:
                self.reply("220 go ahead")
                self.request = CONTEXT.wrap_socket(self.request, server_side=True)
                self.secure = True
                self.rfile = self.request.makefile("rb")
                self.wfile = self.request.makefile("wb")
            elif verb in ("MAIL", "RCPT"):
                if MODE == "starttls" and not self.secure:
                    self.reply("530 5.7.0 Must issue a STARTTLS command first")
                else:
                    self.reply("250 ok")
            elif verb == "DATA":
                self.reply("354 end with <CRLF>.<CRLF>")
                message = b""
                while True:
                    line = self.rfile.readline(65536)
                    if not line or line in (b".\r\n", b".\n"):
                        break
                    message += line[1:] if line.startswith(b"..") else line
                store(message, self.secure)
                self.reply("250 queued")
            elif verb == "RSET" or verb == "NOOP":
                self.reply("250 ok")
            elif verb == "QUIT":
                self.reply("221 bye")
                return
            else:
                self.reply("502 command not implemented")


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that gives up mid-handshake is part of what the tests do


server = Server(("127.0.0.1", 0), Session)
with open(os.path.join(OUT, "port.tmp"), "w") as f:
    f.write(str(server.server_address[1]))
os.rename(os.path.join(OUT, "port.tmp"), os.path.join(OUT, "port"))
server.serve_forever()
