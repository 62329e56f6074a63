"""examples/export_day.py against devsim."""

import datetime
import os
import pathlib
import subprocess
import sys

EXAMPLE = pathlib.Path(__file__).resolve().parents[2] / "examples" / "export_day.py"


def run(*args):
    return subprocess.run([sys.executable, str(EXAMPLE), *args], capture_output=True, text=True, timeout=120,
                          env=os.environ)


def test_export_day(device, tmp_path):
    day = datetime.date.today().isoformat()
    r = run(device.address, "--day", day, "--kind", "abnormal", "--out", str(tmp_path))
    assert r.returncode == 0, r.stderr
    assert r.stdout.strip() == "6"  # three captures, two pictures each
    assert r.stderr.count("\n") == 3 and "[3/3]" in r.stderr
    files = sorted(p.name for p in (tmp_path / day / "abnormal").iterdir())
    assert len(files) == 6
    for p in (tmp_path / day / "abnormal").iterdir():
        assert p.read_bytes()[:2] == b"\xff\xd8"  # JPEG


def test_export_day_refused(device, tmp_path):
    r = run(device.address, "--password", "wrong", "--out", str(tmp_path))
    assert r.returncode == 1 and "VESK_ERR_LOGIN" in r.stderr
