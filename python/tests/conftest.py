"""Fixtures of the vesk tests: devsim processes on loopback addresses of their own."""

import itertools
import os
import pathlib
import signal
import socket
import subprocess

import pytest

DEVICE_PORT = 51168
_counter = itertools.count()


def free_loopback_address() -> str:
    """A 127.x.y.z address (never 127.0.0.1) where nothing listens on the device port.

    Octets 2 and 3 come from the process id, so parallel test processes use
    different addresses; octet 4 counts within the process.
    """
    pid = os.getpid()
    for _ in range(4096):
        n = next(_counter)
        hi = (pid ^ ((n // 250) * 0x5A17)) & 0xFFFF
        address = f"127.{hi >> 8}.{hi & 0xFF}.{2 + n % 250}"
        if address.startswith("127.0.0."):
            continue
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
            try:
                s.bind((address, DEVICE_PORT))  # no SO_REUSEADDR: skips lingering connections too
            except OSError:
                continue
        return address
    raise RuntimeError("no free loopback address")


class Devsim:
    """One devsim process; ``state`` is its file tree (device path /a is state/fs/a)."""

    def __init__(self, state: pathlib.Path, *args: str) -> None:
        self.state = state
        self.files = state / "fs"
        self.address = free_loopback_address()
        self.proc = subprocess.Popen(
            [os.environ["VESK_DEVSIM"], "--address", self.address, "--user", "admin", "--password", "admin",
             "--state", str(state), *args],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        line = self.proc.stdout.readline()
        if "ready" not in line:
            self.stop()
            raise RuntimeError(f"devsim did not start: {line!r}")

    def pause(self) -> None:
        self.proc.send_signal(signal.SIGSTOP)

    def kill(self) -> None:
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGCONT)
            self.proc.kill()
            self.proc.wait()

    def stop(self) -> None:
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGCONT)
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.kill()
        self.proc.stdout.close()


@pytest.fixture
def make_devsim(tmp_path):
    """Starts devsims (extra devsim options as arguments); all stop at the end of the test."""
    started = []

    def make(*args: str) -> Devsim:
        d = Devsim(tmp_path / f"device{len(started)}", *args)
        started.append(d)
        return d

    yield make
    for d in started:
        d.stop()


@pytest.fixture
def device(make_devsim):
    return make_devsim()
