"""The EVM Controller's board, fields and register scripts from Python."""
from typing import Any, Callable, Iterable, Iterator, Mapping, Optional, Union

__version__: str

class Error(Exception):
    """Every failure the evm module reports."""

class UsageError(Error, ValueError):
    """An unknown field, a value out of its range, a bad bus, address or argument; also a
    board call a run's own progress callback may not make (close(), run())."""

class LibraryNotLoaded(Error):
    """The board choice is unusable ("cannot load the board library: ...", as evmctl says),
    or the library did not load or lacks an entry point."""

class NoBoard(Error):
    """The library's _init found no board."""
    library: str
    kind: str

class CommunicationError(Error):
    """The failed library calls of one call of this module, in whatever thread made it:
    the first one's code, register, device and operation ("read" or "write"), and how many
    failed (a dump or a run goes on past a failure). Raised by a run, it also has
    lines_run and line_count."""
    code: int
    register: int
    device: int
    operation: str
    failed_calls: int

class ScriptStop(Error):
    """A script line a run stops at; str() is FILE:LINE: message."""
    file: str
    line: int
    message: str

class FileError(Error):
    """A file missing or unreadable."""
    path: str

class FieldValue:
    """A field's value as read."""
    id: str
    value: int
    text: str
    db: Optional[float]
    def __int__(self) -> int: ...
    def __index__(self) -> int: ...

class Change:
    """One change Board.watch() saw; str() is evmctl watch's line, a register's value in
    hex ("... 0x49 = 0xEC (was 0x80)")."""
    time: str
    name: str
    value: int
    old: Optional[int]
    text: str

class Watcher(Iterator[Change]):
    def __iter__(self) -> "Watcher": ...
    def __next__(self) -> Change: ...

FieldSetting = Union[int, float, str]

class Fields(Mapping[str, FieldValue]):
    """The board's fields by id; reading looks at the board, assigning writes."""
    def __getitem__(self, id: str) -> FieldValue: ...
    def __setitem__(self, id: str, value: FieldSetting) -> None: ...
    def __iter__(self) -> Iterator[str]: ...
    def __len__(self) -> int: ...

class Board:
    """The evaluation board, chosen and opened as the window and evmctl do.

    lib is evmctl's --lib: "sim", "hardware", "remote" or a library file; without it
    EVM_BOARD_LIBRARY, then board.conf, choose. Failed calls raise CommunicationError in
    any thread. A run's progress callback may use the board (not close it). Ctrl+C ends
    pauses, runs and watch intervals; its KeyboardInterrupt carries lines_run and
    line_count when it ends a run. A child forked with the Board open cannot use it, nor open another.
    """
    def __init__(self, lib: Optional[str] = None, bus: str = "i2c") -> None: ...
    def __enter__(self) -> "Board": ...
    def __exit__(self, *args: Any) -> None: ...
    def close(self) -> None: ...
    @property
    def closed(self) -> bool: ...
    @property
    def fields(self) -> Fields: ...
    @property
    def info(self) -> dict[str, Any]:
        """evmctl info --json's keys: library, kind, bus, init, board, and device,
        codec_address, server, board_file where they apply; chosen_by: "lib",
        "EVM_BOARD_LIBRARY", the board.conf file, or no choice."""
    def read(self, address: Union[int, str]) -> int: ...
    def write(self, address: Union[int, str], value: Union[int, str]) -> None: ...
    def dump(self) -> bytes: ...
    def get(self, *names: str) -> Any: ...
    def set(self, *assignments: Union[str, Mapping[str, FieldSetting]], **fields: FieldSetting) -> dict[str, list[Any]]: ...
    def decode(self) -> dict[str, FieldValue]: ...
    def diff(self, other: Union["Board", str]) -> list[dict[str, Any]]: ...
    def apply(self, path: str, dry_run: bool = False) -> list[tuple[int, int]]: ...
    def run(self, path: str, progress: Optional[Callable[[int, int], Optional[bool]]] = None) -> dict[str, Any]: ...
    def watch(self, *names: Union[str, int], interval: float = 0.5, count: Optional[int] = None) -> Watcher: ...

def decode(path: str) -> dict[str, FieldValue]: ...
def diff(a: str, b: str) -> list[dict[str, Any]]: ...
def check(path: str) -> list[tuple[str, int, str]]: ...
def fields(pattern: str = "") -> list[dict[str, Any]]: ...
def notch_response(
    board: Optional[Board] = None,
    *,
    fs_khz: float = 48.0,
    points: int = 200,
    filter1: Optional[tuple[Union[int, str], Union[int, str]]] = None,
    filter2: Optional[tuple[Union[int, str], Union[int, str]]] = None,
    enabled: Optional[Iterable[int]] = None,
    frequencies: Optional[Iterable[float]] = None,
) -> dict[str, Any]: ...
