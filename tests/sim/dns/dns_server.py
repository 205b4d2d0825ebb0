#!/usr/bin/python3
"""A small DNS server for the name-cache tests.

It listens on a free UDP port of 127.0.0.1 and answers A and AAAA questions
from a table given on the command line:

    dns_server.py [--delay-ms N] NAME=ADDRESS[,ADDRESS...] ...

Each ADDRESS is an IPv4 or IPv6 literal; a name may have both kinds, and the
answers keep the order given. Names are matched without regard to letter
case, as DNS does. A name that is not in the table gets NXDOMAIN; a name in
the table without an address of the asked kind gets an empty answer.

Standard output carries one line "port N" once the socket is bound, then one
line "query NAME TYPE" for every question as it arrives (before any delay),
so that a test can count the lookups that reached the server.

With --delay-ms every answer leaves that many milliseconds after its
question arrived; questions are not queued behind each other.

The server ends when its standard input reaches end of file (the test that
started it has closed it or has gone) or on SIGTERM.
"""

import argparse
import ipaddress
import os
import socket
import sys
import threading

from dnslib import AAAA, QTYPE, RCODE, RR, A, DNSRecord

ANSWER_TTL = 60


def parse_table(records):
    table = {}
    for record in records:
        name, sep, addresses = record.partition("=")
        if not sep or not name:
            raise ValueError("record %r is not NAME=ADDRESS[,ADDRESS...]" % record)
        entry = table.setdefault(name.rstrip(".").lower(), {"A": [], "AAAA": []})
        for text in filter(None, addresses.split(",")):
            address = ipaddress.ip_address(text)
            entry["A" if address.version == 4 else "AAAA"].append(str(address))
    return table


def build_answer(table, query):
    reply = query.reply()
    question = query.q
    entry = table.get(str(question.qname).rstrip(".").lower())
    if entry is None:
        reply.header.rcode = RCODE.NXDOMAIN
        return reply
    kind = QTYPE.get(question.qtype)
    if kind == "A":
        for address in entry["A"]:
            reply.add_answer(RR(question.qname, QTYPE.A, rdata=A(address), ttl=ANSWER_TTL))
    elif kind == "AAAA":
        for address in entry["AAAA"]:
            reply.add_answer(RR(question.qname, QTYPE.AAAA, rdata=AAAA(address), ttl=ANSWER_TTL))
    return reply


def end_when_stdin_closes():
    try:
        while sys.stdin.buffer.read(4096):
            pass
    finally:
        os._exit(0)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--delay-ms", type=int, default=0)
    parser.add_argument("records", nargs="*")
    args = parser.parse_args()
    table = parse_table(args.records)

    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind(("127.0.0.1", 0))
    print("port %d" % sock.getsockname()[1], flush=True)
    threading.Thread(target=end_when_stdin_closes, daemon=True).start()

    output_lock = threading.Lock()
    while True:
        packet, peer = sock.recvfrom(65535)
        try:
            query = DNSRecord.parse(packet)
        except Exception:
            continue  # not a DNS message: nothing to answer
        if not query.questions:
            continue
        with output_lock:
            print("query %s %s" % (str(query.q.qname).rstrip("."), QTYPE.get(query.q.qtype)),
                  flush=True)
        answer = build_answer(table, query).pack()
        if args.delay_ms > 0:
            threading.Timer(args.delay_ms / 1000.0, sock.sendto, (answer, peer)).start()
        else:
            sock.sendto(answer, peer)


if __name__ == "__main__":
    main()
