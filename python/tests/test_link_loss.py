"""A device that goes away: blocked calls raise vesk.ConnectionError within the protocol's limits."""

import threading
import time

import pytest

import vesk

SILENCE_S = 8  # the session ends after this long without a packet from the device


def test_killed_device_ends_a_live_stream(device):
    with vesk.Client(device.address, "admin", "admin") as cam:
        with cam.live() as live:
            next(live)
            device.kill()
            start = time.monotonic()
            with pytest.raises(vesk.ConnectionError) as info:
                for _ in live:
                    pass
            assert time.monotonic() - start < 5
            assert info.value.code == -1
        assert not cam.connected
        with pytest.raises(vesk.ConnectionError):
            cam.counters()


def test_silent_device_ends_a_blocked_call(make_devsim):
    dead, alive = make_devsim(), make_devsim()
    lost = threading.Event()
    with vesk.Client(dead.address, "admin", "admin", on_disconnect=lost.set) as cam, \
            vesk.Client(alive.address, "admin", "admin") as other:
        outcome = {}

        def blocked():
            start = time.monotonic()
            try:
                cam.counters()
            except vesk.Error as e:
                outcome["error"] = e
            outcome["seconds"] = time.monotonic() - start

        dead.pause()
        t = threading.Thread(target=blocked)
        t.start()
        # The blocked call holds no GIL: this thread keeps talking to the other device meanwhile.
        answers = 0
        while t.is_alive() and answers < 10000:
            other.time()
            answers += 1
        t.join(SILENCE_S + 10)
        assert not t.is_alive()
        assert isinstance(outcome.get("error"), vesk.ConnectionError)
        assert SILENCE_S - 3 <= outcome["seconds"] <= SILENCE_S + 4
        assert answers > 10
        assert lost.wait(5) and not cam.connected
