#!/usr/bin/python3
"""The simulated platform: the far side of the wires the library speaks.

    zelsim.py SERVICE [SERVICE...]

Each SERVICE names a sub-service (see SERVICES below). Every sub-service
binds its sockets to free ports of 127.0.0.1 and announces each endpoint on
standard output as one line "NAME HOST PORT"; once every requested service is
up, the line "ready" follows. Tests read these lines to learn where to
connect (tests/support/sim_process.h does it for the C++ tests).

The program ends when its standard input reaches end of file (the process
that started it closed it or went away) or on SIGTERM or SIGINT. An unknown
service name or a service that cannot start ends it at once with exit
status 2 and a message on standard error, before "ready".

Adding a sub-service: write a module in this folder with a function
start(sim) that binds its sockets, calls sim.announce(name, host, port) for
each endpoint and starts its work on daemon threads (sim.spawn), watching
sim.stopping if it must end cleanly; then list it in SERVICES. A module may also have prepare(sim), run once
after every requested service started and before "ready", for work that
depends on which other services run.
"""

import importlib
import os
import signal
import sys
import threading

# Sub-service name -> module in this folder that provides start(sim).
SERVICES = {
    "cloud": "sim_cloud",
    "commands": "device_commands",
    "device": "sim_device",
    "device-session": "device_session",
    "echo": "sim_echo",
    "http": "sim_http",
    "lan-session": "lan_session",
    "private-server": "private_server",
    "relay": "sim_relay",
    "signalling-ws": "sim_signalling_ws",
    "stats": "sim_stats",
    "stream-device": "stream_device",
}

LOOPBACK = "127.0.0.1"


class Sim:
    """What a sub-service gets: announcing endpoints and running threads."""

    def __init__(self):
        self.stopping = threading.Event()
        self._output = threading.Lock()
        # name -> (host, port) of every endpoint announced in this process,
        # for services that join one another (the cloud naming its relay).
        self.endpoints = {}

    def announce(self, name, host, port):
        self.endpoints[name] = (host, port)
        self.say("%s %s %d" % (name, host, port))

    def say(self, line):
        with self._output:
            sys.stdout.write(line + "\n")
            sys.stdout.flush()

    def spawn(self, target, *args, name=None):
        thread = threading.Thread(target=target, args=args, name=name, daemon=True)
        thread.start()
        return thread


def _watch_stdin(sim):
    # The parent closing our standard input (or dying) is the normal way to
    # end; read() returns b"" at end of file.
    try:
        while os.read(sys.stdin.fileno(), 4096):
            pass
    except OSError:
        pass
    sim.stopping.set()


def main(argv):
    names = argv[1:]
    if not names:
        sys.stderr.write("usage: zelsim.py SERVICE [SERVICE...]; services: %s\n"
                         % " ".join(sorted(SERVICES)))
        return 2
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    sim = Sim()
    for sig in (signal.SIGTERM, signal.SIGINT):
        signal.signal(sig, lambda *_: sim.stopping.set())
    # "--" arguments are options of the service named before them:
    #   zelsim.py cloud --ca-dir=DIR echo
    plan = []
    for arg in names:
        if arg.startswith("--") and plan:
            plan[-1][1].append(arg)
        else:
            plan.append((arg, []))
    prepared = []
    for name, options in plan:
        module_name = SERVICES.get(name)
        if module_name is None:
            sys.stderr.write("zelsim: unknown service %r; services: %s\n"
                             % (name, " ".join(sorted(SERVICES))))
            return 2
        try:
            module = importlib.import_module(module_name)
            if options:
                module.start(sim, options)
            else:
                module.start(sim)
        except Exception as error:  # a service that cannot start ends the run
            sys.stderr.write("zelsim: service %r failed to start: %s\n" % (name, error))
            return 2
        if hasattr(module, "prepare") and module not in prepared:
            prepared.append(module)
    # What a service makes once the others are up (it may look at their
    # endpoints), still before "ready".
    for module in prepared:
        try:
            module.prepare(sim)
        except Exception as error:
            sys.stderr.write("zelsim: service %r failed to prepare: %s\n" % (module.__name__, error))
            return 2
    sim.say("ready")
    sim.spawn(_watch_stdin, sim, name="stdin")
    # Wait with a time-out so that the signal handlers get to run promptly.
    while not sim.stopping.wait(0.5):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
