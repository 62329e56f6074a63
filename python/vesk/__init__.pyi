# Type hints of the vesk package (the docstrings are in __init__.py).
import dataclasses
import datetime
from typing import Callable, Iterator

import numpy
import numpy.typing

from .errors import (Cancelled as Cancelled, ConnectionError as ConnectionError, DeviceRefused as DeviceRefused,
                     Error as Error, InvalidArgument as InvalidArgument, LoginRefused as LoginRefused,
                     NotSupported as NotSupported, Timeout as Timeout)

Picture = numpy.typing.NDArray[numpy.uint8]  # (height, width, 4) BGRA
Progress = Callable[[int, int], object]

def strerror(code: int) -> str: ...
def errname(code: int) -> str: ...
def set_log(path: str | None = ..., on: bool = ...) -> None: ...
def discover(timeout: float = ...) -> list[Device]: ...

@dataclasses.dataclass(frozen=True)
class Device:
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
    device: str
    firmware: str
    device_text2: str
    thermal_module: tuple[str, str, str]

@dataclasses.dataclass(frozen=True)
class Counters:
    first: int
    second: int
    third: int

@dataclasses.dataclass(frozen=True)
class Capture:
    time: datetime.datetime | None
    kind: str
    picture1: str
    picture2: str
    data: bytes

@dataclasses.dataclass(frozen=True)
class Settings:
    mask_detection: bool
    celsius: bool
    threshold: float
    alarm: bool
    alarm_volume: int
    alarm_audio_type: int | None

@dataclasses.dataclass(frozen=True)
class Network:
    address: str
    netmask: str
    gateway: str
    dhcp: bool

class Decoder:
    def __init__(self) -> None: ...
    def decode(self, packet: bytes) -> Picture | None: ...
    def close(self) -> None: ...
    def __enter__(self) -> Decoder: ...
    def __exit__(self, *exc: object) -> None: ...

class Live:
    @property
    def dropped(self) -> int: ...
    def __iter__(self) -> Iterator[Picture]: ...
    def __next__(self) -> Picture: ...
    def stop(self) -> None: ...
    def __enter__(self) -> Live: ...
    def __exit__(self, *exc: object) -> None: ...

class Client:
    address: str
    def __init__(self, address: str, user: str, password: str, *, connect: bool = ...,
                 on_disconnect: Callable[[], object] | None = ...) -> None: ...
    def connect(self) -> None: ...
    def close(self) -> None: ...
    def __enter__(self) -> Client: ...
    def __exit__(self, *exc: object) -> None: ...
    @property
    def connected(self) -> bool: ...
    on_disconnect: Callable[[], object] | None
    def device_info(self, refresh: bool = ...) -> DeviceInfo: ...
    def counters(self) -> Counters: ...
    def time(self) -> datetime.datetime: ...
    def set_time(self, when: datetime.datetime) -> None: ...
    def get_settings(self) -> Settings: ...
    def set_settings(self, *, mask_detection: bool = ..., celsius: bool = ..., threshold: float = ...,
                     alarm: bool = ..., alarm_volume: int = ..., alarm_audio_type: int = ...) -> None: ...
    def get_network(self) -> Network: ...
    def set_network(self, address: str, netmask: str, gateway: str) -> None: ...
    def captures(self, day: datetime.date, kind: str = ...) -> list[Capture]: ...
    def download(self, device_path: str, local_path: str, progress: Progress | None = ...) -> None: ...
    def upload(self, local_path: str, device_path: str, progress: Progress | None = ...) -> None: ...
    def upgrade(self, firmware_path: str, progress: Progress | None = ...) -> None: ...
    def live(self, frames: int | None = ..., *, channel: int = ..., stream: int = ..., queue: int = ...,
             timeout: float = ...) -> Live: ...
