"""Echo sub-service: a TCP echo and a UDP echo on free loopback ports.

Announces "echo-tcp 127.0.0.1 PORT" and "echo-udp 127.0.0.1 PORT".

TCP: every connection gets back each byte it sends, until it closes its
side; the echo then closes too.

UDP: every datagram goes back to its sender unchanged as one datagram,
zero-length datagrams included (so it is written on plain sockets: asyncio's
datagram transport drops an empty send).
"""

import socket

LOOPBACK = "127.0.0.1"
MAX_DATAGRAM = 65535
# Generous buffers so that a test's burst is not dropped by the kernel while
# this process is scheduled out (the kernel caps them at its own limits).
SOCKET_BUFFER = 4 * 1024 * 1024


def start(sim):
    tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((LOOPBACK, 0))
    tcp.listen(64)

    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    for option in (socket.SO_RCVBUF, socket.SO_SNDBUF):
        udp.setsockopt(socket.SOL_SOCKET, option, SOCKET_BUFFER)
    udp.bind((LOOPBACK, 0))

    sim.spawn(_accept_loop, tcp, sim, name="echo-tcp")
    sim.spawn(_udp_loop, udp, name="echo-udp")
    sim.announce("echo-tcp", LOOPBACK, tcp.getsockname()[1])
    sim.announce("echo-udp", LOOPBACK, udp.getsockname()[1])


def _accept_loop(listener, sim):
    while True:
        try:
            connection, _ = listener.accept()
        except OSError:
            return
        sim.spawn(_tcp_echo, connection, name="echo-tcp-conn")


def _tcp_echo(connection):
    with connection:
        try:
            while True:
                data = connection.recv(65536)
                if not data:
                    return
                connection.sendall(data)
        except OSError:
            return


def _udp_loop(udp):
    while True:
        try:
            data, sender = udp.recvfrom(MAX_DATAGRAM)
        except OSError:
            return
        try:
            udp.sendto(data, sender)
        except OSError:
            # A sender that went away (ICMP unreachable reported on the
            # next call) must not end the echo for everyone else.
            continue
