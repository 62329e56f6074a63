"""vesk.discover inside two network namespaces of its own (the search is multicast): needs root."""

import dataclasses
import json
import os
import shutil
import subprocess
import sys

import pytest

CLIENT_ADDRESS = "10.78.0.1"
DEVICE_ADDRESS = "10.78.0.20"


def ip(*args):
    subprocess.run(["ip", *args], check=True, capture_output=True)


@pytest.fixture
def namespaces():
    if os.geteuid() != 0 or not shutil.which("ip"):
        pytest.skip("network namespaces need root and the ip tool")
    base = f"pyls{os.getpid()}"
    client, device = base + "c", base + "d"
    made = []
    try:
        for ns in (client, device):
            ip("netns", "add", ns)
            made.append(ns)
        for ns in (client, device):
            ip("-n", ns, "link", "set", "lo", "up")
        ip("-n", client, "link", "add", "veth-c", "type", "veth", "peer", "name", "veth-d", "netns", device)
        ip("-n", client, "addr", "add", CLIENT_ADDRESS + "/24", "dev", "veth-c")
        ip("-n", device, "addr", "add", DEVICE_ADDRESS + "/24", "dev", "veth-d")
        for ns, dev in ((client, "veth-c"), (device, "veth-d")):
            ip("-n", ns, "link", "set", dev, "up")
            ip("-n", ns, "route", "add", "224.0.0.0/4", "dev", dev)
    except subprocess.CalledProcessError as e:
        for ns in made:
            subprocess.run(["ip", "netns", "del", ns], capture_output=True)
        pytest.skip(f"namespace set-up failed: {e.stderr!r}")
    yield client, device
    for ns in made:
        subprocess.run(["ip", "netns", "del", ns], capture_output=True)


# Searches, then logs in to the first device found for its own view of its network.
SEARCH = """
import dataclasses, json, vesk
found = vesk.discover()
with vesk.Client(found[0].address, "admin", "admin") as cam:
    net = dataclasses.asdict(cam.get_network())
print(json.dumps({"found": [dataclasses.asdict(d) for d in found], "network": net}))
"""


def test_discover_finds_the_device(namespaces, tmp_path):
    client, device = namespaces
    sim = subprocess.Popen(["ip", "netns", "exec", device, os.environ["VESK_DEVSIM"], "--address", DEVICE_ADDRESS,
                            "--lan-search", "--state", str(tmp_path)], stdout=subprocess.PIPE, text=True)
    try:
        assert "ready" in sim.stdout.readline()
        r = subprocess.run(["ip", "netns", "exec", client, sys.executable, "-c", SEARCH], capture_output=True,
                           text=True, timeout=60, env=os.environ)
        assert r.returncode == 0, r.stderr
        answer = json.loads(r.stdout.strip().splitlines()[-1])
    finally:
        sim.terminate()
        sim.wait(10)
    assert len(answer["found"]) == 1
    d, net = answer["found"][0], answer["network"]
    assert d["address"] == DEVICE_ADDRESS
    assert (d["address"], d["netmask"], d["gateway"]) == (net["address"], net["netmask"], net["gateway"])
    assert d["mac"] and d["text2"]
    import vesk
    assert set(d) == {f.name for f in dataclasses.fields(vesk.Device)}
