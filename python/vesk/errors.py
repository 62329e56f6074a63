"""Exceptions of the vesk package.

Every failure of the SDK raises one of these; each carries the SDK's result
code (``code``), its name (``name``, e.g. ``"VESK_ERR_LOGIN"``) and the
operation that failed (``operation``).
"""

import builtins


class Error(Exception):
    """A failure reported by the SDK or the device."""

    def __init__(self, code: int, name: str, text: str, operation: str) -> None:
        super().__init__(f"{operation}: {text} ({code})" if operation else f"{text} ({code})")
        self.code = code
        self.name = name
        self.text = text
        self.operation = operation


class ConnectionError(Error, builtins.ConnectionError):
    """The link to the device is down: never made, lost, or lost during the call."""


class LoginRefused(Error):
    """The device refused the login: wrong user name or password (-3) or its user limit (-2)."""


class DeviceRefused(Error):
    """The device answered the request with an error code."""


class NotSupported(Error):
    """Not supported by the device, or nothing set yet (-16)."""


class InvalidArgument(Error, ValueError):
    """An argument out of range; nothing was sent (-5)."""


class Timeout(ConnectionError, builtins.TimeoutError):
    """No answer within the caller's deadline (-110)."""


class Cancelled(Error):
    """Cancelled by the caller (-125)."""
