#!/usr/bin/env python3
"""Serves a publishing folder over HTTPS on 127.0.0.1, as an update server
answers the program: a file for each address (the query is ignored, so the
file vistrum/version.php answers /vistrum/version.php?arch=linux64), a
plug-in archive with the Content-Disposition its download needs, no folder
listings. For trying updates on one machine; it is no server to publish on.

    python3 scripts/serve-updates.py --cert server.crt --key server.key --port 8443 FOLDER

With --port 0 a free port is taken. The first line on standard output says
the address served at; requests are logged on standard error."""
import argparse
import functools
import http.server
import os
import ssl
import urllib.parse


class Handler(http.server.SimpleHTTPRequestHandler):
    def send_response(self, code, message=None):
        self.status = code
        super().send_response(code, message)

    def end_headers(self):
        # The plug-in download takes the archive's name from this header only.
        name = os.path.basename(urllib.parse.urlsplit(self.path).path)
        if getattr(self, "status", 0) == 200 and name.endswith(".zip"):
            self.send_header("Content-Disposition", 'attachment; filename="%s"' % name)
        super().end_headers()

    def guess_type(self, path):
        if path.endswith(".zip"):
            return "application/zip"
        if path.endswith(".php"):
            return "application/xml"
        return "application/octet-stream"

    def list_directory(self, path):
        self.send_error(404)
        return None


def main():
    parser = argparse.ArgumentParser(description="Serves FOLDER over HTTPS on 127.0.0.1.")
    parser.add_argument("--cert", required=True, help="the server's certificate (PEM)")
    parser.add_argument("--key", required=True, help="its private key (PEM)")
    parser.add_argument("--port", type=int, default=8443, help="0 takes a free port (default 8443)")
    parser.add_argument("folder")
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    handler = functools.partial(Handler, directory=os.path.abspath(args.folder))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("Serving %s at https://127.0.0.1:%d/" % (os.path.abspath(args.folder), server.server_port), flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
