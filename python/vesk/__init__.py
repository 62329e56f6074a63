"""Python binding of the vesk SDK for temperature-screening cameras.

    import vesk
    with vesk.Client("192.0.2.10", "admin", "secret") as cam:
        print(cam.device_info().firmware)
        for c in cam.captures(datetime.date.today(), kind="abnormal"):
            cam.download(c.picture1, f"{c.time:%H%M%S}.jpg")
        with cam.live(frames=25) as frames:
            for picture in frames:      # numpy (height, width, 4) BGRA uint8
                ...

Every failure raises a ``vesk.Error`` subclass (see ``vesk.errors``).  Calls
that wait for the device release the GIL, so many clients can work from many
Python threads; one client may also be shared by threads (its calls are
serialised by the device link, ``close`` waits for the calls in progress).
"""

from __future__ import annotations

import calendar
import dataclasses
import datetime as _dt
import re
import typing

from .errors import (Cancelled, ConnectionError, DeviceRefused, Error, InvalidArgument, LoginRefused,
                     NotSupported, Timeout)
from . import _vesk

if typing.TYPE_CHECKING:
    import numpy

__all__ = [
    "Cancelled", "Capture", "Client", "ConnectionError", "Counters", "Decoder", "Device", "DeviceInfo",
    "DeviceRefused", "Error", "InvalidArgument", "Live", "LoginRefused", "Network", "NotSupported",
    "Settings", "Timeout", "discover", "errname", "set_log", "strerror",
]

strerror = _vesk.strerror
errname = _vesk.errname


def set_log(path: str | None = None, on: bool = True) -> None:
    """Switches the SDK's own log (off after import): to the file path (appended), or standard output."""
    _vesk.set_log(path, on)


# ---------------------------------------------------------------------------
# Records


@dataclasses.dataclass(frozen=True)
class Device:
    """One device found by ``discover``.

    address, netmask, gateway and mac come from the device's first network
    record; the other fields are the SDK's search entry texts and values by
    position (their meaning is the device's).
    """

    address: str
    netmask: str
    gateway: str
    mac: str
    mode: int
    text1: str
    text2: str
    text3: str
    text4: str
    text5: str
    text6: str
    text7: str
    text8: str
    text9: str
    byte1: int
    byte2: int
    byte3: int
    word1: int
    word2: int


@dataclasses.dataclass(frozen=True)
class DeviceInfo:
    """The device information the SDK reads at login."""

    device: str          # device text (device record at 4)
    firmware: str        # firmware version, "V<major>.<minor>.<hex>.<build>"
    device_text2: str    # device text (device record at 40)
    thermal_module: tuple[str, str, str]  # the thermal module's three texts


@dataclasses.dataclass(frozen=True)
class Counters:
    """Today's three capture counters, in the device's order."""

    first: int
    second: int
    third: int


@dataclasses.dataclass(frozen=True)
class Capture:
    """One captured face of a ``captures`` search.

    time is the capture's local wall-clock time (naive), taken from the date
    and time parts of the picture path (".../YYYYMMDD/HHMMSS_..."), or None
    when the path has none.  data is the device's 328-byte capture record,
    passed on unchanged.
    """

    time: _dt.datetime | None
    kind: str
    picture1: str  # device path of the first (face) picture
    picture2: str  # device path of the second (scene) picture
    data: bytes = dataclasses.field(repr=False)


@dataclasses.dataclass(frozen=True)
class Settings:
    """The device's temperature-screening settings."""

    mask_detection: bool
    celsius: bool                  # temperature unit: True Celsius, False Fahrenheit
    threshold: float               # alarm threshold in the device's unit
    alarm: bool                    # temperature alarm switch
    alarm_volume: int              # percent, 0..100
    alarm_audio_type: int | None   # 0..2 as last set through this client; None: not set yet


@dataclasses.dataclass(frozen=True)
class Network:
    """The device's network settings."""

    address: str
    netmask: str
    gateway: str
    dhcp: bool


_KINDS = {"normal": 0, "abnormal": 1, "no_mask": 2, "kind4": 4}
_PATH_TIME = re.compile(r"/(\d{8})/(\d{6})")


def _capture_time(path: str) -> _dt.datetime | None:
    m = _PATH_TIME.search(path)
    if not m:
        return None
    try:
        return _dt.datetime.strptime(m.group(1) + m.group(2), "%Y%m%d%H%M%S")
    except ValueError:
        return None


def discover(timeout: float = 2.0) -> list[Device]:
    """Searches the local network for devices (multicast; the SDK listens about two seconds).

    timeout is accepted for the SDK's deadline work to come; today the search
    always takes the SDK's own time.  Returns the devices in the SDK's order
    (an empty list when none answered).
    """
    del timeout
    found = []
    for e in _vesk.search_devices():
        found.append(Device(address=e["net_text2"], netmask=e["net_text3"], gateway=e["net_text4"],
                            mac=e["net_text1"], mode=e["mode"],
                            **{k: e[k] for k in ("text1", "text2", "text3", "text4", "text5", "text6", "text7",
                                                 "text8", "text9", "byte1", "byte2", "byte3", "word1", "word2")}))
    return found


# ---------------------------------------------------------------------------
# Decoding


class Decoder:
    """An H.264 decoder: Annex B access units in, BGRA pictures out.

    Holds one of the SDK's two decoder slots until ``close`` (or the end of a
    ``with`` block); a third Decoder (or live stream) at once raises
    ``vesk.Error``.  One thread at a time.
    """

    def __init__(self) -> None:
        self._d = _vesk.Decoder()

    def decode(self, packet: bytes) -> numpy.ndarray | None:
        """Decodes one access unit: a (height, width, 4) uint8 BGRA array, or None when it gave no picture."""
        return self._d.decode(packet)

    def close(self) -> None:
        """Gives the slot back.  Harmless when closed."""
        self._d.close()

    def __enter__(self) -> "Decoder":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


class Live:
    """A running live stream: iterate it for decoded pictures; ``stop`` (or the ``with`` block) ends it."""

    def __init__(self, core: _vesk.Core, channel: int, stream: int, frames: int | None, queue: int,
                 timeout: float) -> None:
        self._core = core
        self._left = frames
        self._timeout = timeout
        self._decoder = _vesk.Decoder()
        try:
            core.live_start(channel, stream, queue)
        except BaseException:
            self._decoder.close()
            raise
        self._running = True

    @property
    def dropped(self) -> int:
        """Packets dropped because the reader fell behind (queue full)."""
        return self._core.live_dropped

    def __iter__(self) -> "Live":
        return self

    def __next__(self) -> numpy.ndarray:
        """The next picture; raises vesk.ConnectionError when the link is lost, vesk.Timeout without packets."""
        if not self._running or self._left == 0:
            self.stop()
            raise StopIteration
        while True:
            packet = self._core.live_next_packet(self._timeout)
            if packet is None:
                raise Timeout(-110, errname(-110), strerror(-110), "live")
            picture = self._decoder.decode(packet)
            if picture is not None:
                if self._left is not None:
                    self._left -= 1
                return picture

    def stop(self) -> None:
        """Stops the stream and frees its decoder slot.  Harmless when stopped."""
        if self._running:
            self._running = False
            try:
                self._core.live_stop()
            finally:
                self._decoder.close()

    def __enter__(self) -> "Live":
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()


# ---------------------------------------------------------------------------
# Client


class Client:
    """One logged-in connection to a device.

    ``Client(address, user, password)`` connects and logs in at once (unless
    connect=False); ``with`` closes the connection at the end.  Raises
    vesk.LoginRefused for a refused login, vesk.ConnectionError when the
    device cannot be reached, vesk.InvalidArgument for texts that are too
    long (address 39 characters, user and password 23).
    """

    def __init__(self, address: str, user: str, password: str, *, connect: bool = True,
                 on_disconnect: typing.Callable[[], object] | None = None) -> None:
        self._core = _vesk.Core(address, user, password)
        self.address = address
        if on_disconnect is not None:
            self.on_disconnect = on_disconnect
        if connect:
            try:
                self._core.connect()
            except BaseException:
                self._core.close()
                raise

    # -- connection ---------------------------------------------------------

    def connect(self) -> None:
        """Connects and logs in (again, after a refusal or a lost link)."""
        self._core.reconnect()

    def close(self) -> None:
        """Logs out and frees the connection; waits for calls running on other threads.  Harmless twice."""
        self._core.close()

    def __enter__(self) -> "Client":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        core = getattr(self, "_core", None)
        if core is not None:
            core.close()

    @property
    def connected(self) -> bool:
        """True while the device link is up and logged in."""
        return self._core.connected

    @property
    def on_disconnect(self) -> typing.Callable[[], object] | None:
        """Called with no arguments once when the device link ends (on the module's event thread, GIL held).

        It may call any method of the client; an exception it raises is
        reported as unraisable and otherwise ignored.
        """
        return self._core.on_disconnect

    @on_disconnect.setter
    def on_disconnect(self, callback: typing.Callable[[], object] | None) -> None:
        self._core.on_disconnect = callback

    # -- device -------------------------------------------------------------

    def device_info(self, refresh: bool = False) -> DeviceInfo:
        """The device information read at login (refresh=True reads it again first)."""
        if refresh:
            self._core.refresh_device_info()
        t = self._core.dev_text()
        return DeviceInfo(device=t[0], firmware=t[1].strip(), device_text2=t[2], thermal_module=(t[3], t[4], t[5]))

    def counters(self) -> Counters:
        """Today's three capture counters."""
        return Counters(*self._core.counters())

    def time(self) -> _dt.datetime:
        """The device's clock, as an aware UTC datetime."""
        return _dt.datetime.fromtimestamp(self._core.time(), _dt.timezone.utc)

    def set_time(self, when: _dt.datetime) -> None:
        """Sets the device's clock (a naive datetime is taken as this computer's local time)."""
        self._core.set_time(int(when.timestamp()))

    def get_settings(self) -> Settings:
        """Reads the temperature-screening settings."""
        return Settings(**self._core.settings())

    def set_settings(self, **fields: object) -> None:
        """Changes the named settings of ``Settings`` (others stay); e.g. ``set_settings(alarm=True)``.

        threshold is in the unit given by celsius when that is passed too,
        else in the device's present unit (which then follows).
        """
        known = {f.name for f in dataclasses.fields(Settings)}
        unknown = set(fields) - known
        if unknown:
            raise TypeError(f"set_settings: unknown settings {sorted(unknown)}")
        threshold = fields.pop("threshold", None)
        for name, value in fields.items():
            self._core.set_setting(name, value)
        if threshold is not None:
            celsius = fields.get("celsius")
            if celsius is None:
                celsius = self._core.settings()["celsius"]
            self._core.set_setting("threshold", (bool(celsius), float(threshold)))

    def get_network(self) -> Network:
        """The device's address, netmask, gateway and DHCP switch."""
        return Network(*self._core.network())

    def set_network(self, address: str, netmask: str, gateway: str) -> None:
        """Sets the device's address (0.0.0.0 switches DHCP on), netmask and gateway."""
        self._core.set_network(address, netmask, gateway)

    # -- captures and files -------------------------------------------------

    def captures(self, day: _dt.date, kind: str = "all") -> list[Capture]:
        """The captured faces of one day, by time.

        kind: "all", "normal", "abnormal" (temperature), "no_mask" or "kind4"
        (the device's fourth kind).  The day runs from 00:00:00 to 23:59:59 of
        the device's local time.
        """
        if kind != "all" and kind not in _KINDS:
            raise InvalidArgument(-5, errname(-5), strerror(-5), f"captures (kind {kind!r})")
        start = calendar.timegm((day.year, day.month, day.day, 0, 0, 0))
        kinds = list(_KINDS) if kind == "all" else [kind]
        out = []
        for k in kinds:
            for data, p1, p2 in self._core.captures(_KINDS[k], start, start + 86399):
                out.append(Capture(time=_capture_time(p1), kind=k, picture1=p1, picture2=p2, data=data))
        out.sort(key=lambda c: (c.time is None, c.time or _dt.datetime.min))
        return out

    def download(self, device_path: str, local_path: str,
                 progress: typing.Callable[[int, int], object] | None = None) -> None:
        """Downloads a device file into local_path (created or replaced).

        progress(done_bytes, total_bytes) is called on this thread about ten
        times a second while the transfer runs and once at its end.
        """
        self._core.download(device_path, str(local_path), progress)

    def upload(self, local_path: str, device_path: str,
               progress: typing.Callable[[int, int], object] | None = None) -> None:
        """Uploads local_path to device_path; progress as for ``download``."""
        self._core.upload(device_path, str(local_path), progress)

    def upgrade(self, firmware_path: str, progress: typing.Callable[[int, int], object] | None = None) -> None:
        """Uploads a firmware file and tells the device to install it; progress as for ``download``."""
        self._core.upgrade(str(firmware_path), progress)

    # -- live video ---------------------------------------------------------

    def live(self, frames: int | None = None, *, channel: int = 0, stream: int = 0, queue: int = 64,
             timeout: float = 5.0) -> Live:
        """Starts the live stream; iterate the result for (height, width, 4) BGRA uint8 numpy arrays.

        frames: stop after this many pictures (None: until ``stop``).  queue:
        packets kept for a slow reader (newer ones are dropped, see
        Live.dropped).  timeout: seconds to wait for a packet before
        vesk.Timeout.  Use as a context manager so the stream is stopped.
        """
        return Live(self._core, channel, stream, frames, queue, timeout)
