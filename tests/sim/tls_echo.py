#!/usr/bin/python3
"""A TLS echo peer for transport tests: serves the certificate it is given on
a free loopback port, prints "port N", sends back every byte it reads, and
ends when its standard input closes.

    tls_echo.py --cert leaf.pem --key leaf.key
"""
import argparse
import socket
import ssl
import sys
import threading


def serve(conn):
    with conn:
        try:
            while True:
                data = conn.recv(65536)
                if not data:
                    return
                conn.sendall(data)
        except (OSError, ssl.SSLError) as error:
            sys.stderr.write("tls_echo: %s\n" % error)
            return


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_2
    context.load_cert_chain(args.cert, args.key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def accept():
        while True:
            try:
                raw, _ = listener.accept()
            except OSError:
                return
            try:
                conn = context.wrap_socket(raw, server_side=True)
            except (OSError, ssl.SSLError) as error:
                sys.stderr.write("tls_echo: handshake: %s\n" % error)
                raw.close()
                continue
            threading.Thread(target=serve, args=(conn,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    print("port %d" % listener.getsockname()[1], flush=True)
    sys.stdin.read()  # the test closes our standard input to stop us
    listener.close()


if __name__ == "__main__":
    main()
