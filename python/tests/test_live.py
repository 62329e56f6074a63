"""Live pictures: shape, dtype, the first picture against the C++ decoder's, slot use."""

import hashlib
import os
import subprocess

import numpy
import pytest

import vesk


@pytest.fixture
def cam(device):
    with vesk.Client(device.address, "admin", "admin") as c:
        yield c


def test_live_frames_match_the_cpp_decoder(cam):
    reference = subprocess.run([os.environ["VESK_PY_CLIP_REFERENCE"]], check=True, capture_output=True,
                               text=True).stdout.strip()
    with cam.live(frames=10) as live:
        pictures = list(live)
    assert len(pictures) == 10
    for p in pictures:
        assert p.shape == (720, 1280, 4) and p.dtype == numpy.uint8 and p.flags.c_contiguous
    assert hashlib.sha256(pictures[0].tobytes()).hexdigest() == reference
    assert not numpy.array_equal(pictures[0], pictures[5])  # the clip moves
    assert numpy.all(pictures[0][:, :, 3] == 255)  # BGRA, opaque


@pytest.mark.parametrize("stream, shape", [(0, (720, 1280, 4)), (1, (576, 704, 4))])
def test_live_streams(cam, stream, shape):
    with cam.live(stream=stream) as live:
        assert next(live).shape == shape
    with pytest.raises(StopIteration):
        next(live)  # stopped by the with block


def test_decoder_slots(cam):
    with cam.live(frames=1) as first:
        with pytest.raises(vesk.Error, match="running"):
            cam.live()  # one live stream per client
        with vesk.Decoder() as second:
            with pytest.raises(vesk.Error, match="slots"):
                vesk.Decoder()
            assert second.decode(b"\x00\x00\x00\x01\x09\x10") is None  # a packet without a picture
        assert len(list(first)) == 1
    # Both slots are free again.
    with vesk.Decoder(), vesk.Decoder():
        pass


def test_live_argument_out_of_range(cam):
    with pytest.raises(vesk.InvalidArgument):
        cam.live(channel=2)
    with vesk.Decoder(), vesk.Decoder():  # the failed start gave its slot back
        pass
