"""Many clients in many Python threads; one client shared by threads; callbacks from SDK threads."""

import datetime
import threading

import vesk


def run_threads(targets):
    errors = []

    def guarded(fn):
        try:
            fn()
        except BaseException as e:  # noqa: BLE001 - reported below
            errors.append(e)

    threads = [threading.Thread(target=guarded, args=(t,)) for t in targets]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    assert not any(t.is_alive() for t in threads)
    assert not errors, errors


def test_two_clients_in_two_threads(make_devsim):
    devices = [make_devsim(), make_devsim()]
    results = {}

    def work(dev):
        def run():
            with vesk.Client(dev.address, "admin", "admin") as cam:
                for _ in range(50):
                    cam.time()
                results[dev.address] = (len(cam.captures(datetime.date.today())), next(iter(cam.live(frames=1))).shape)
        return run

    run_threads([work(d) for d in devices])
    assert results == {d.address: (15, (720, 1280, 4)) for d in devices}


def test_one_client_shared_by_threads(device):
    with vesk.Client(device.address, "admin", "admin") as cam:
        seen = []

        def ask():
            for _ in range(30):
                seen.append(cam.counters().first)
                cam.get_settings()

        run_threads([ask] * 4)
        assert seen == [6] * 120


def test_on_disconnect_runs_python_that_uses_the_client(device):
    fired = threading.Event()
    state = {}
    cam = vesk.Client(device.address, "admin", "admin")

    def lost():
        state["connected"] = cam.connected
        state["thread"] = threading.current_thread() is not threading.main_thread()
        fired.set()

    cam.on_disconnect = lost
    device.kill()
    assert fired.wait(10)
    assert state == {"connected": False, "thread": True}
    cam.close()
