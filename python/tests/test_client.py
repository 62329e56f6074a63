"""Login, device information, settings and captures through vesk.Client against devsim."""

import datetime

import pytest

import vesk


def test_login_and_close(device):
    with vesk.Client(device.address, "admin", "admin") as cam:
        assert cam.connected
    assert not cam.connected
    with pytest.raises(vesk.Error, match="closed"):
        cam.counters()
    cam.close()  # a second close changes nothing


@pytest.mark.parametrize("user, password, error, code", [
    ("admin", "wrong", vesk.LoginRefused, -3),
    ("nobody", "admin", vesk.LoginRefused, -3),
    ("admin", "p" * 24, vesk.InvalidArgument, -5),
])
def test_login_refused(device, user, password, error, code):
    with pytest.raises(error) as info:
        vesk.Client(device.address, user, password)
    assert info.value.code == code
    assert info.value.name == vesk.errname(code)
    assert info.value.operation in ("connect", "Client (address at most 39 characters, user and password at most 23)")


def test_login_unreachable():
    # The device port of this address is closed: nothing listens on 127.0.0.254 in the tests.
    with pytest.raises(vesk.ConnectionError) as info:
        vesk.Client("127.0.0.254", "admin", "admin")
    assert info.value.code == -1 and info.value.name == "VESK_ERR_FAILED"
    assert isinstance(info.value, ConnectionError)  # also the built-in one


def test_user_limit(make_devsim):
    dev = make_devsim("--max-users", "1")
    with vesk.Client(dev.address, "admin", "admin"):
        with pytest.raises(vesk.LoginRefused) as info:
            vesk.Client(dev.address, "admin", "admin")
        assert info.value.code == -2


def test_device_information(device):
    with vesk.Client(device.address, "admin", "admin") as cam:
        info = cam.device_info()
        assert info == cam.device_info(refresh=True)
        assert info.device and info.device_text2
        assert info.firmware.startswith("V") and info.firmware.count(".") == 3
        assert all(info.thermal_module)
        counters = cam.counters()
        assert (counters.first, counters.second, counters.third) == (6, 3, 4)
        assert abs(cam.time() - datetime.datetime.now(datetime.timezone.utc)) < datetime.timedelta(minutes=1)
        when = datetime.datetime(2024, 5, 6, 7, 8, 9, tzinfo=datetime.timezone.utc)
        cam.set_time(when)
        assert abs(cam.time() - when) < datetime.timedelta(seconds=5)
        net = cam.get_network()
        assert net.address == device.address and not net.dhcp


def test_settings(device):
    with vesk.Client(device.address, "admin", "admin") as cam:
        before = cam.get_settings()
        assert before.alarm_audio_type is None  # the device cannot report it before it is set here
        cam.set_settings(mask_detection=not before.mask_detection, alarm=not before.alarm, alarm_volume=50,
                         alarm_audio_type=2, threshold=38.5, celsius=True)
        after = cam.get_settings()
        assert after.mask_detection != before.mask_detection and after.alarm != before.alarm
        assert after.alarm_volume == 49  # 50 % is sent as 127 of 255, which reads back as 49 %
        assert after.alarm_audio_type == 2 and after.celsius
        assert after.threshold == pytest.approx(38.5, abs=1e-3)
        with pytest.raises(vesk.InvalidArgument):
            cam.set_settings(threshold=30.0)
        with pytest.raises(TypeError):
            cam.set_settings(colour="red")


def test_captures_of_a_day(device):
    today = datetime.date.today()
    with vesk.Client(device.address, "admin", "admin") as cam:
        everything = cam.captures(today)
        assert len(everything) == 15
        times = [c.time for c in everything]
        assert times == sorted(times) and all(t.date() == today for t in times)
        counts = {kind: len(cam.captures(today, kind)) for kind in ("normal", "abnormal", "no_mask", "kind4")}
        assert counts == {"normal": 6, "abnormal": 3, "no_mask": 4, "kind4": 2}
        for c in everything:
            assert len(c.data) == 328
            for path in (c.picture1, c.picture2):
                assert (device.files / path.lstrip("/")).is_file()
        assert len(cam.captures(today - datetime.timedelta(days=2))) == 15
        assert cam.captures(today - datetime.timedelta(days=3)) == []
        with pytest.raises(vesk.InvalidArgument):
            cam.captures(today, "sideways")


def test_every_public_function_has_a_docstring():
    for name in vesk.__all__:
        obj = getattr(vesk, name)
        assert obj.__doc__, name
        for attr, member in vars(obj).items() if isinstance(obj, type) else ():
            if callable(member) and not attr.startswith("_"):
                assert member.__doc__, f"{name}.{attr}"
