"""dodxm: the dod-xm XM module player from Python, through ctypes alone.

    import dodxm
    song = dodxm.Song.from_file("tune.xm")      # or dodxm.Song(data), data: bytes
    print(song.info.name, song.info.channel_count)
    pcm = song.render()                         # the first pass: 16-bit stereo, 44100 Hz
    frames = song.render_array(44100)           # numpy int16 array (frames, 2), if numpy is there
    song.close()                                # or: with dodxm.Song(data) as song: ...

The shared library (libdod_xm.so.1) is found through DODXM_LIBRARY (a path),
else the system's library search (ldconfig, LD_LIBRARY_PATH). PCM data is
interleaved signed 16-bit left, right values in the machine's byte order.
"""

import ctypes
import ctypes.util
import os
import weakref
from dataclasses import dataclass
from typing import Optional, Tuple

MIX_RATE = 44100            # frames per second of every render
CHUNK_FRAMES = 16384        # frames rendered per library call
_SONG_MAX_BYTES = 1 << 29   # the most of a file a load looks at

__all__ = ["MIX_RATE", "LoadError", "Song", "SongInfo", "Renderer", "Position", "version", "library"]


class LoadError(ValueError):
    """The bytes are not a module the player loads; the message says why."""


class _SongInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("trackerName", ctypes.c_char_p), ("version", ctypes.c_int32),
                ("channelCount", ctypes.c_int32), ("songLength", ctypes.c_int32),
                ("restartPosition", ctypes.c_int32), ("patternCount", ctypes.c_int32),
                ("instrumentCount", ctypes.c_int32), ("linearFrequencies", ctypes.c_bool),
                ("defaultSpeed", ctypes.c_int32), ("defaultBpm", ctypes.c_int32),
                ("orders", ctypes.POINTER(ctypes.c_uint8))]


class _RendererPosition(ctypes.Structure):
    _fields_ = [("orderPos", ctypes.c_int32), ("pattern", ctypes.c_int32), ("row", ctypes.c_int32),
                ("tick", ctypes.c_int32), ("frame", ctypes.c_int64)]


@dataclass(frozen=True)
class SongInfo:
    """The module's header. Texts as stored (trailing spaces kept), decoded as Latin-1."""
    name: str
    tracker_name: str
    version: int              # e.g. 0x0104
    channel_count: int
    song_length: int          # order entries
    restart_position: int
    pattern_count: int
    instrument_count: int
    linear_frequencies: bool  # False: Amiga periods
    default_speed: int        # ticks per row
    default_bpm: int
    orders: Tuple[int, ...]   # song_length pattern numbers


@dataclass(frozen=True)
class Position:
    """Where a renderer's next frame lies in the song."""
    order_pos: int
    pattern: int
    row: int
    tick: int
    frame: int                # frames rendered since the start


_library = None


def library() -> ctypes.CDLL:
    """The loaded shared library (loaded on first use)."""
    global _library
    if _library is None:
        path = os.environ.get("DODXM_LIBRARY") or ctypes.util.find_library("dod_xm") or "libdod_xm.so.1"
        lib = ctypes.CDLL(path)
        song, renderer = ctypes.c_void_p, ctypes.c_void_p
        for name, result, arguments in [
                ("XmVersion", ctypes.c_char_p, []),
                ("SongLoadMemory", song, [ctypes.c_void_p, ctypes.c_size_t]),
                ("SongFree", ctypes.c_bool, [song]),
                ("XmLastError", ctypes.c_char_p, []),
                ("XmLastWarning", ctypes.c_char_p, []),
                ("XmSongInfoGet", ctypes.c_bool, [song, ctypes.POINTER(_SongInfo)]),
                ("XmRendererCreate", renderer, [song]),
                ("XmRendererFree", None, [renderer]),
                ("XmRendererRestart", None, [renderer]),
                ("XmRendererRender", ctypes.c_int32, [renderer, ctypes.c_void_p, ctypes.c_int32]),
                ("XmRendererRenderPass", ctypes.c_int32, [renderer, ctypes.c_void_p, ctypes.c_int32]),
                ("XmRendererPassEnded", ctypes.c_bool, [renderer]),
                ("XmRendererPositionGet", ctypes.c_bool, [renderer, ctypes.POINTER(_RendererPosition)])]:
            function = getattr(lib, name)
            function.restype, function.argtypes = result, arguments
        _library = lib
    return _library


def version() -> str:
    """The version of the shared library in use, e.g. "1.0.0"."""
    return library().XmVersion().decode("ascii")


def _text(raw: Optional[bytes]) -> str:
    return (raw or b"").decode("latin-1")


class Song:
    """A loaded module. Close it (or use it as a context manager) to release
    it at once; it is released when collected otherwise."""

    def __init__(self, data):
        """Loads a module from bytes (or anything with the buffer interface)."""
        lib = library()
        view = memoryview(data).cast("B")[:_SONG_MAX_BYTES]
        buffer = (ctypes.c_char * len(view)).from_buffer_copy(view) if len(view) else None
        handle = lib.SongLoadMemory(buffer, len(view))
        if not handle:
            raise LoadError(_text(lib.XmLastError()) or "cannot load the module")
        self._handle = handle
        self.warning = _text(lib.XmLastWarning())  # where the file ended early, "" when whole
        self._renderers = weakref.WeakSet()
        self._finalizer = weakref.finalize(self, Song._release, lib, handle, self._renderers)

    @classmethod
    def from_file(cls, path) -> "Song":
        """Loads a module from a file."""
        with open(path, "rb") as file:
            return cls(file.read(_SONG_MAX_BYTES))

    @staticmethod
    def _release(lib, handle, renderers):
        for renderer in list(renderers):  # every renderer of a song goes before it
            renderer.close()
        lib.SongFree(handle)

    def close(self) -> None:
        """Releases the song and every renderer of it. Idempotent."""
        self._finalizer()
        self._handle = None

    def __enter__(self) -> "Song":
        return self

    def __exit__(self, *exception) -> None:
        self.close()

    def _live(self):
        if not self._handle:
            raise ValueError("the song is closed")
        return self._handle

    @property
    def info(self) -> SongInfo:
        """The module's header facts."""
        raw = _SongInfo()
        library().XmSongInfoGet(self._live(), ctypes.byref(raw))
        return SongInfo(_text(raw.name), _text(raw.trackerName), raw.version, raw.channelCount, raw.songLength,
                        raw.restartPosition, raw.patternCount, raw.instrumentCount, bool(raw.linearFrequencies),
                        raw.defaultSpeed, raw.defaultBpm, tuple(raw.orders[i] for i in range(raw.songLength)))

    def renderer(self) -> "Renderer":
        """A new renderer at the song's start."""
        return Renderer(self)

    def render(self, frames: Optional[int] = None) -> bytes:
        """PCM of the song from its start: `frames` frames, or the first pass when None."""
        with self.renderer() as renderer:
            return renderer.render(frames)

    def render_array(self, frames: Optional[int] = None):
        """As render, into a numpy int16 array of shape (frames, 2)."""
        with self.renderer() as renderer:
            return renderer.render_array(frames)


class Renderer:
    """One playback of a song, from its start, into buffers of yours."""

    def __init__(self, song: Song):
        self._handle = None
        lib = library()
        handle = lib.XmRendererCreate(song._live())
        if not handle:
            raise MemoryError("cannot create a renderer")
        self._lib, self._handle, self._song = lib, handle, song
        song._renderers.add(self)

    def close(self) -> None:
        """Releases the renderer. Idempotent."""
        if self._handle:
            self._lib.XmRendererFree(self._handle)
            self._handle = None

    def __del__(self):
        self.close()

    def __enter__(self) -> "Renderer":
        return self

    def __exit__(self, *exception) -> None:
        self.close()

    def _live(self):
        if not self._handle:
            raise ValueError("the renderer is closed")
        return self._handle

    def restart(self) -> None:
        """Back to the song's start."""
        self._lib.XmRendererRestart(self._live())

    @property
    def pass_ended(self) -> bool:
        """Whether the frames rendered so far reach the end of the first pass."""
        return bool(self._lib.XmRendererPassEnded(self._live()))

    @property
    def position(self) -> Position:
        """Where the next frame lies in the song."""
        raw = _RendererPosition()
        self._lib.XmRendererPositionGet(self._live(), ctypes.byref(raw))
        return Position(raw.orderPos, raw.pattern, raw.row, raw.tick, raw.frame)

    def render_into(self, buffer, frames: Optional[int] = None, one_pass: bool = False) -> int:
        """Renders into a writable buffer (bytearray, array, numpy array ...)
        of at least 4 bytes a frame: `frames` frames, or as many as it holds.
        With one_pass, stops where the first pass ends. Returns the frames written."""
        view = memoryview(buffer).cast("B")
        if view.readonly:
            raise TypeError("the buffer is read-only")
        room = len(view) // 4
        count = room if frames is None else frames
        if count < 0 or count > room:
            raise ValueError(f"{count} frames do not fit a buffer of {room} frames")
        target = (ctypes.c_char * len(view)).from_buffer(view) if len(view) else None
        address = ctypes.addressof(target) if target is not None else None
        render = self._lib.XmRendererRenderPass if one_pass else self._lib.XmRendererRender
        done = 0
        while done < count:  # the library takes 32-bit counts
            step = min(count - done, 1 << 30)
            got = render(self._live(), address + 4 * done, step)
            done += got
            if got < step:
                break
        return done

    def _chunks(self, frames: Optional[int], new_buffer):
        """Yields filled buffers (and their frame counts) of `frames` frames, or of the first pass."""
        remaining = frames
        while remaining is None or remaining > 0:
            size = CHUNK_FRAMES if remaining is None else min(remaining, CHUNK_FRAMES)
            buffer = new_buffer(size)
            got = self.render_into(buffer, size, one_pass=remaining is None)
            if got:
                yield buffer, got
            if remaining is not None:
                remaining -= got
            if got < size:
                return

    def render(self, frames: Optional[int] = None) -> bytes:
        """The next `frames` frames as bytes, or up to the end of the first pass when None."""
        if frames is not None and frames < 0:
            raise ValueError("frames must not be negative")
        out = bytearray()
        for buffer, got in self._chunks(frames, lambda size: bytearray(4 * size)):
            out += memoryview(buffer)[:4 * got]
        return bytes(out)

    def render_array(self, frames: Optional[int] = None):
        """As render, into a numpy int16 array of shape (frames, 2)."""
        try:
            import numpy
        except ImportError as error:
            raise ImportError("render_array needs numpy; render gives bytes without it") from error
        if frames is not None and frames < 0:
            raise ValueError("frames must not be negative")
        parts = [buffer[:got] for buffer, got in
                 self._chunks(frames, lambda size: numpy.empty((size, 2), dtype=numpy.int16))]
        return numpy.concatenate(parts) if parts else numpy.empty((0, 2), dtype=numpy.int16)
