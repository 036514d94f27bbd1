#!/usr/bin/env python3
"""Money and availability under faults, measured against real processes.

    faults.py pause  SERVER_BIN   # Redis frozen 0.3, 1, 2 and 3 s under load
    faults.py attack SERVER_BIN   # a player's latency while others send
                                  # bodies of tiny unknown fields
    faults.py drain  SERVER_BIN   # SIGTERM of one of three instances behind
                                  # nginx under load; all restarted

Each starts what it needs (redis-server, instances, nginx) on free loopback
ports in a temporary folder, keeps a ledger per player, prints its figures
and exits 1 when a ledger disagrees with the store. Standard library only.
"""
import http.client
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from client_kit import double, message  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
TMP = tempfile.mkdtemp(prefix="mosvek_faults_")
PROCS = []


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def wait_port(port, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("nothing listens on %d" % port)


def start(args, cwd=None, out=None):
    p = subprocess.Popen(args, cwd=cwd, stdout=out or subprocess.DEVNULL,
                         stderr=subprocess.STDOUT)
    PROCS.append(p)
    return p


def redis():
    port = free_port()
    d = os.path.join(TMP, "redis")
    os.makedirs(d, exist_ok=True)
    p = start(["redis-server", "--port", str(port), "--bind", "127.0.0.1",
               "--dir", d, "--save", "", "--appendonly", "yes",
               "--appendfsync", "everysec", "--daemonize", "no"])
    wait_port(port)
    return p, port


class Instance:
    """One server with its own tree; `extra` lines go under MOSVEK.Server."""

    def __init__(self, server_bin, name, extra=""):
        self.bin, self.extra = server_bin, extra
        self.dir = os.path.join(TMP, name)
        for sub in ("a/b", "conf", "config/mosvek"):
            os.makedirs(os.path.join(self.dir, sub), exist_ok=True)
        maths = os.path.join(ROOT, "config", "mosvek")
        for f in os.listdir(maths):
            shutil.copy(os.path.join(maths, f), os.path.join(self.dir, "config", "mosvek"))
        self.port, self.admin = free_port(), free_port()
        with open(os.path.join(self.dir, "conf", "server.yml"), "w") as f:
            f.write("Logger:\n  Stdout: stdout\n  Level: warn\n  AccessLog: off\n"
                    "MOSVEK:\n  Server:\n    Listen: 127.0.0.1:%d\n"
                    "    AdminListen: 127.0.0.1:%d\n    SimulationSpins: 0\n%s"
                    % (self.port, self.admin, extra))
        self.proc = None

    def run(self):
        self.log = open(os.path.join(self.dir, "out.log"), "ab")
        self.proc = start([self.bin], cwd=os.path.join(self.dir, "a", "b"), out=self.log)
        wait_port(self.port)
        return self


class Player:
    """A guest with a ledger: the balance the replies it got imply."""

    def __init__(self, port):
        self.port = port
        self.conn = None
        reply = self.call("/auth/auth", bytes([0x32, 6]) + b"MOSVEK", {})
        f = message(reply)
        self.uid = message(f[1])[1].decode()
        self.token = f[2].decode()
        self.balance = 100000.0  # what the replies so far imply
        self.free = 0            # free spins left, as the replies say
        self.wrong = 0           # replies whose balance the ledger denies

    def call(self, path, body, headers):
        for attempt in range(2):
            if self.conn is None:
                self.conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
            try:
                self.conn.request("POST", path, body, headers)
                r = self.conn.getresponse()
                data = r.read()
                if r.getheader("Connection", "").lower() == "close":
                    self.conn.close()
                    self.conn = None
                if r.status != 200:
                    raise RuntimeError("%s answered %d" % (path, r.status))
                return data
            except (http.client.RemoteDisconnected, ConnectionResetError,
                    BrokenPipeError) as e:
                # A kept-alive connection closed while idle: nothing was read.
                self.conn = None
                if attempt == 1:
                    raise RuntimeError("%s: %s" % (path, e))
        raise AssertionError("unreachable")

    def headers(self):
        return {"uid": self.uid, "gt": "MOSVEK", "token": self.token}

    def spin(self, bet=1.0):
        """(err, balance, free spins left, win) of one spin."""
        f = message(self.call("/mosvek/slot/spin", double(1, bet), self.headers()))
        err = f.get(4, b"").decode()
        bal = double_of(f.get(3))
        return err, bal, int(f.get(6, 0)), double_of(f.get(10)) * bet

    def play(self):
        """One spin at bet 1 checked against the ledger: a played spin must
        move the balance by its win less its cost (0 for a free spin), so a
        spin refused yet played, or played twice, shows. Returns its err."""
        err, bal, free, win = self.spin(1.0)
        if err == "":
            expected = self.balance - (0 if self.free > 0 else 1.0) + win
            if abs(bal - expected) > 1e-6:
                self.wrong += 1
            self.balance, self.free = bal, free
        elif err == "server.series":  # a won series waits: choose a mode
            self.select(2)
        return err

    def resync(self):
        """After an unknown outcome: take what the session holds."""
        self.balance, self.free = self.stored()

    def select(self, mode):
        f = message(self.call("/mosvek/slot/playerSelect", bytes([0x08, mode]),
                              self.headers()))
        if not f.get(4):
            self.free = self.stored()[1]

    def stored(self):
        f = message(self.call("/mosvek/slot/getInfo", b"", self.headers()))
        return double_of(f.get(2)), int(f.get(3, 0))


def double_of(raw):
    import struct
    return struct.unpack("<d", raw)[0] if raw else 0.0


def percentile(values, p):
    if not values:
        return float("nan")
    values = sorted(values)
    return values[min(len(values) - 1, int(len(values) * p))]


def cleanup():
    for p in PROCS:
        if p.poll() is None:
            p.send_signal(signal.SIGCONT)
            p.kill()
            p.wait()
    shutil.rmtree(TMP, ignore_errors=True)


# ---------------------------------------------------------------------------
def pause(server_bin):
    rp, rport = redis()
    inst = Instance(server_bin, "i1",
                    "    SessionStore: redis://127.0.0.1:%d/0\n"
                    "    SessionStoreTimeout: 200\n" % rport).run()
    players = [Player(inst.port) for _ in range(8)]
    counts = {"ok": 0, "server.store": 0, "server.store.unknown": 0, "other": 0}
    wrong = []
    lock = threading.Lock()
    stop = threading.Event()
    resync = threading.Event()

    def play(p):
        while not stop.is_set():
            if resync.is_set():
                time.sleep(0.01)
                continue
            try:
                err = p.play()
            except RuntimeError:
                err = "other"
            with lock:
                counts[err or "ok"] = counts.get(err or "ok", 0) + 1
                if err == "server.store.unknown":
                    p.unknown = True

    def settle_and_check(label):
        for p in players:
            bal, free = p.stored()
            if getattr(p, "unknown", False):
                p.resync()
                p.unknown = False
            elif abs(bal - p.balance) > 1e-6:
                wrong.append((label, p.uid, p.balance, bal))

    threads = [threading.Thread(target=play, args=(p,)) for p in players]
    for t in threads:
        t.start()
    time.sleep(2)
    for seconds in (0.3, 1.0, 2.0, 3.0):
        rp.send_signal(signal.SIGSTOP)
        time.sleep(seconds)
        rp.send_signal(signal.SIGCONT)
        time.sleep(1.5)
        resync.set()
        time.sleep(0.5)  # spins in flight end
        with lock:
            settle_and_check("%.1f s" % seconds)
        resync.clear()
    stop.set()
    for t in threads:
        t.join()
    print("Redis paused 0.3, 1, 2 and 3 s under 8 spinning players")
    for k, v in sorted(counts.items()):
        print("  %-22s %d" % (k, v))
    replies = sum(p.wrong for p in players)
    print("  played replies whose balance the ledger denies: %d" % replies)
    print("  ledgers that disagree with the store after each pause: %d" % len(wrong))
    for w in wrong[:10]:
        print("    ", w)
    return 0 if not wrong and replies == 0 else 1


# ---------------------------------------------------------------------------
def attack(server_bin):
    inst = Instance(server_bin, "i1", "    Threads: 2\n").run()
    normal = Player(inst.port)
    unknown = b"\x78\x00" * 500000  # 1 MB: 500,000 zero fields numbered 15

    def measure(seconds):
        lat = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            t = time.monotonic()
            normal.spin(1.0)
            lat.append((time.monotonic() - t) * 1000)
            time.sleep(0.01)
        return lat

    quiet = measure(15)
    stop = threading.Event()
    sent = [0]

    def sender():
        while not stop.is_set():
            try:
                c = http.client.HTTPConnection("127.0.0.1", inst.port, timeout=30)
                c.request("POST", "/mosvek/slot/spin", unknown, normal.headers())
                c.getresponse().read()
                c.close()
                sent[0] += 1
            except OSError:
                pass
            time.sleep(0.5)  # two a second from each of six senders

    senders = [threading.Thread(target=sender) for _ in range(6)]
    for s in senders:
        s.start()
    loud = measure(15)
    stop.set()
    for s in senders:
        s.join()
    print("normal player's spin latency, ms (median / p99), quiet: %.2f / %.2f"
          % (statistics.median(quiet), percentile(quiet, 0.99)))
    print("with 6 senders of 1 MB bodies of tiny unknown fields (%d sent): %.2f / %.2f"
          % (sent[0], statistics.median(loud), percentile(loud, 0.99)))
    ratio = percentile(loud, 0.99) / percentile(quiet, 0.99)
    print("p99 ratio under attack: %.2f" % ratio)
    return 0


# ---------------------------------------------------------------------------
def nginx(upstream_ports):
    port = free_port()
    d = os.path.join(TMP, "nginx")
    os.makedirs(os.path.join(d, "logs"), exist_ok=True)
    os.makedirs(os.path.join(d, "tmp"), exist_ok=True)
    deploy = os.environ.get("MOSVEK_DEPLOY_DIR", os.path.join(ROOT, "deploy"))
    conf = open(os.path.join(deploy, "nginx.conf")).read()
    conf = conf.replace("listen 127.0.0.1:8080;", "listen 127.0.0.1:%d;" % port)
    with open(os.path.join(d, "nginx.conf"), "w") as f:
        f.write(conf)
    up = open(os.path.join(deploy, "mosvek_upstreams.conf")).read()
    lines = []
    for line in up.splitlines():
        if "server 127.0.0.1:8081" in line:
            for p in upstream_ports:
                lines.append(line.replace("8081", str(p)))
        elif "server 127.0.0.1:8082" in line:
            continue
        else:
            lines.append(line)
    with open(os.path.join(d, "mosvek_upstreams.conf"), "w") as f:
        f.write("\n".join(lines) + "\n")
    start(["nginx", "-p", d, "-c", os.path.join(d, "nginx.conf"), "-e",
           os.path.join(d, "logs", "error.log"), "-g",
           "daemon off; pid %s;" % os.path.join(d, "nginx.pid")])
    wait_port(port)
    return port


def drain(server_bin):
    rp, rport = redis()
    store = ("    SessionStore: redis://127.0.0.1:%d/0\n    Threads: 2\n" % rport)
    instances = [Instance(server_bin, "i%d" % i, store).run() for i in range(3)]
    front = nginx([i.port for i in instances])
    players = [Player(front) for _ in range(12)]
    answered = [0]
    failures = []  # (time, text)
    lock = threading.Lock()
    stop = threading.Event()

    def play(p):
        while not stop.is_set():
            try:
                err = p.play()
                if err not in ("", "server.series"):
                    raise RuntimeError(err)
                with lock:
                    answered[0] += 1
            except RuntimeError as e:
                with lock:
                    failures.append((time.monotonic(), str(e)))

    threads = [threading.Thread(target=play, args=(p,)) for p in players]
    for t in threads:
        t.start()
    time.sleep(3)
    t0 = time.monotonic()
    instances[0].proc.send_signal(signal.SIGTERM)
    instances[0].proc.wait()
    stopped_after = time.monotonic() - t0
    time.sleep(3)
    with lock:
        during_drain = len(failures)
        answered_drain = answered[0]
        drain_wrong = sum(p.wrong for p in players)
    # Every instance killed at once and started again: how long after the
    # last is ready does nginx still refuse requests (502)?
    instances[0].run()
    time.sleep(1)
    for i in instances:
        i.proc.kill()
        i.proc.wait()
    killed = time.monotonic()
    for i in instances:
        i.run()
    ready = time.monotonic()
    time.sleep(8)
    stop.set()
    for t in threads:
        t.join()
    late = [t for t, _ in failures if t > ready]
    # A request failed by the kill may have been played before its reply
    # was lost: each player's next reply then shows it. Only the drain's
    # replies are held to the ledger.
    wrong = drain_wrong
    print("SIGTERM of one of 3 instances behind nginx, 12 players spinning")
    print("  the instance exited %.1f s after the signal (DrainDelay 5 s)" % stopped_after)
    print("  requests answered until 3 s after its exit: %d, failed: %d"
          % (answered_drain, during_drain))
    print("  every instance killed and started again (ready %.1f s after the kill): "
          "requests refused after the last was ready: %d, the last %.1f s after"
          % (ready - killed, len(late), (max(late) - ready) if late else 0.0))
    for f in sorted(set(text for _, text in failures))[:5]:
        print("    %s" % f)
    print("  played replies of the drain whose balance the ledger denies: %d" % wrong)
    if os.environ.get("VERBOSE"):
        with open(os.path.join(TMP, "nginx", "logs", "error.log")) as f:
            print("".join(f.readlines()[:15]))
    return 0 if wrong == 0 else 1


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("pause", "attack", "drain"):
        print(__doc__, file=sys.stderr)
        return 2
    try:
        return {"pause": pause, "attack": attack, "drain": drain}[sys.argv[1]](
            os.path.realpath(sys.argv[2]))
    finally:
        cleanup()


if __name__ == "__main__":
    sys.exit(main())
