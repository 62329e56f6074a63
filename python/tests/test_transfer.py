"""Downloads, uploads and the firmware upgrade with progress calls."""

import os

import pytest

import vesk


@pytest.fixture
def cam(device):
    with vesk.Client(device.address, "admin", "admin") as c:
        yield c


def check_progress(calls, total):
    assert calls[0] == (0, total) and calls[-1] == (total, total)
    done = [d for d, _ in calls]
    assert done == sorted(done) and all(t == total for _, t in calls)


def test_download_with_progress(device, cam, tmp_path):
    payload = os.urandom(3 * 1024 * 1024 + 17)
    (device.files / "big.bin").write_bytes(payload)
    calls = []
    cam.download("/big.bin", tmp_path / "big.bin", progress=lambda done, total: calls.append((done, total)))
    assert (tmp_path / "big.bin").read_bytes() == payload
    check_progress(calls, len(payload))
    cam.download("/big.bin", tmp_path / "again.bin")  # without progress
    assert (tmp_path / "again.bin").read_bytes() == payload


def test_upload_and_upgrade_with_progress(device, cam, tmp_path):
    payload = os.urandom(200 * 1024)
    (tmp_path / "up.bin").write_bytes(payload)
    calls = []
    cam.upload(tmp_path / "up.bin", "/incoming/up.bin", progress=lambda d, t: calls.append((d, t)))
    assert (device.files / "incoming" / "up.bin").read_bytes() == payload
    check_progress(calls, len(payload))
    calls.clear()
    cam.upgrade(tmp_path / "up.bin", progress=lambda d, t: calls.append((d, t)))
    check_progress(calls, len(payload))


def test_transfer_failures(device, cam, tmp_path):
    with pytest.raises(vesk.DeviceRefused) as info:
        cam.download("/no/such/file", tmp_path / "x")
    assert info.value.code == -8 and info.value.name == "VESK_ERR_NO_FILE"
    with pytest.raises(vesk.InvalidArgument):
        cam.download("/" + "d" * 300, tmp_path / "x")
    # A progress callable that raises: the transfer still ends, then its exception comes out.
    (device.files / "small.bin").write_bytes(b"abc" * 1000)

    def refuse(done, total):
        raise KeyError("stop")

    with pytest.raises(KeyError):
        cam.download("/small.bin", tmp_path / "small.bin", progress=refuse)
    assert (tmp_path / "small.bin").read_bytes() == b"abc" * 1000
    assert cam.connected
