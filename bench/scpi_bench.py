#!/usr/bin/env python3
"""evm-scpid's speed as a test station sees it, with PyVISA (@py backend):

  - 1,000 pipelined REGister writes and one *OPC?, on loopback and through a
    delay line of 30 ms round trip (a proxy of our own on loopback), against the
    same run one write at a time (each followed by *OPC?);
  - a query's round trip on loopback (REG? from a plain socket and from PyVISA).

    python3 bench/scpi_bench.py [BUILD_BIN_DIR]      default: build/bin

The server runs on a simulated board of its own (a board file in a temporary folder).
"""
import heapq
import os
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

import pyvisa

BIN = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "build", "bin"))
WRITES = int(os.environ.get("SCPI_BENCH_WRITES", "1000"))
ONE_AT_A_TIME_DELAYED = 100  # 1,000 of them would take half a minute
ROUND_TRIPS = 5000


class DelayLine:
    """Forwards a TCP port on loopback, holding every chunk `one_way` seconds in
    each direction, in order (a link of 2 * one_way round trip, unlimited rate)."""

    def __init__(self, target_port, one_way):
        self.one_way = one_way
        self.target_port = target_port
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            client, _ = self.listener.accept()
            server = socket.create_connection(("127.0.0.1", self.target_port))
            for s in (client, server):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            self._pipe(client, server)
            self._pipe(server, client)

    def _pipe(self, source, sink):
        queue, ready = [], threading.Condition()
        counter = [0]

        def reader():
            while True:
                data = source.recv(65536)
                with ready:
                    counter[0] += 1
                    heapq.heappush(queue, (time.monotonic() + self.one_way, counter[0], data))
                    ready.notify()
                if not data:
                    return

        def writer():
            while True:
                with ready:
                    while not queue:
                        ready.wait()
                    due, _, data = queue[0]
                    now = time.monotonic()
                    if due > now:
                        ready.wait(due - now)
                        continue
                    heapq.heappop(queue)
                if not data:
                    sink.shutdown(socket.SHUT_WR)
                    return
                sink.sendall(data)

        threading.Thread(target=reader, daemon=True).start()
        threading.Thread(target=writer, daemon=True).start()


def open_instrument(rm, port):
    return rm.open_resource(f"TCPIP::127.0.0.1::{port}::SOCKET", read_termination="\n", write_termination="\n",
                            timeout=60000)


def pipelined(inst, n):
    start = time.perf_counter()
    for i in range(n):
        inst.write(f"REG #H49,{i % 256}")
    assert inst.query("*OPC?") == "1"
    return time.perf_counter() - start


def one_at_a_time(inst, n):
    start = time.perf_counter()
    for i in range(n):
        inst.write(f"REG #H49,{i % 256}")
        assert inst.query("*OPC?") == "1"
    return time.perf_counter() - start


def main():
    folder = tempfile.mkdtemp(prefix="evm-scpi-bench-")
    env = dict(os.environ, EVM_SIM_BOARD_FILE=os.path.join(folder, "simboard"), XDG_DATA_HOME=folder,
               EVM_BOARD_LIBRARY=os.path.join(BIN, "Dorvak.dll"))
    server = subprocess.Popen([os.path.join(BIN, "evm-scpid"), "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE,
                              stderr=subprocess.DEVNULL, env=env, text=True)
    try:
        port = int(server.stdout.readline().rsplit(":", 1)[1])
        line = DelayLine(port, 0.015)
        rm = pyvisa.ResourceManager("@py")
        local, delayed = open_instrument(rm, port), open_instrument(rm, line.port)
        pipelined(local, 100)  # warm-up

        rows = []
        rows.append(("1,000 pipelined writes + *OPC?, loopback", pipelined(local, WRITES)))
        rows.append(("1,000 writes one at a time (*OPC? each), loopback", one_at_a_time(local, WRITES)))
        rows.append(("1,000 pipelined writes + *OPC?, 30 ms delay line", pipelined(delayed, WRITES)))
        t = one_at_a_time(delayed, ONE_AT_A_TIME_DELAYED)
        rows.append((f"{ONE_AT_A_TIME_DELAYED} writes one at a time, 30 ms delay line "
                     f"(x{WRITES // ONE_AT_A_TIME_DELAYED}: {t * WRITES / ONE_AT_A_TIME_DELAYED:.1f} s for 1,000)", t))
        for label, seconds in rows:
            print(f"{label:<86} {seconds * 1000:9.1f} ms")

        raw = socket.create_connection(("127.0.0.1", port))
        raw.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        times = []
        for _ in range(ROUND_TRIPS):
            start = time.perf_counter()
            raw.sendall(b"REG? #H49\n")
            answer = b""
            while not answer.endswith(b"\n"):
                answer += raw.recv(64)
            times.append(time.perf_counter() - start)
        raw.close()
        times.sort()
        print(f"query round trip, loopback, plain socket ({ROUND_TRIPS}): median {statistics.median(times) * 1e6:.0f} us,"
              f" 99th percentile {times[int(len(times) * 0.99)] * 1e6:.0f} us")
        times = []
        for _ in range(ROUND_TRIPS // 5):
            start = time.perf_counter()
            local.query("REG? #H49")
            times.append(time.perf_counter() - start)
        times.sort()
        print(f"query round trip, loopback, PyVISA ({ROUND_TRIPS // 5}): median {statistics.median(times) * 1e6:.0f} us,"
              f" 99th percentile {times[int(len(times) * 0.99)] * 1e6:.0f} us")
        local.close()
        delayed.close()
        rm.close()
    finally:
        server.terminate()
        server.wait()


if __name__ == "__main__":
    main()
