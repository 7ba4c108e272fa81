"""dodxm: the dod-xm XM module player from Python, through ctypes alone.

    import dodxm
    song = dodxm.Song.from_file("tune.xm")      # or dodxm.Song(data), data: bytes
    print(song.info.name, song.info.channel_count)
    pcm = song.render()                         # the first pass: 16-bit stereo, 44100 Hz
    frames = song.render_array(44100)           # numpy int16 array (frames, 2), if numpy is there
    mono = song.render(rate=22050, channels=1, format="f32")  # other output: see Renderer
    song.play()                                 # live on the sound card (SDL2) until dodxm.stop()
    song.close()                                # or: with dodxm.Song(data) as song: ...

The shared library (libdod_xm.so.1) is found through DODXM_LIBRARY (a path),
else the system's library search (ldconfig, LD_LIBRARY_PATH); the SDL2
device library (libdod_xm_sdl.so.1) beside it, or through DODXM_SDL_LIBRARY.
PCM data is interleaved values (left, right for stereo) in the machine's
byte order: signed 16-bit by default, 32-bit float with format="f32".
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
_MAJOR = 1                  # the library version whose interface this module declares

__all__ = ["MIX_RATE", "LoadError", "Song", "SongInfo", "Renderer", "Position", "version", "library", "stop"]


class LoadError(ValueError):
    """The bytes are not a module the player loads; the message says why."""


class _SongInfo(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("trackerName", ctypes.c_char_p), ("version", ctypes.c_int32),
                ("channelCount", ctypes.c_int32), ("songLength", ctypes.c_int32),
                ("restartPosition", ctypes.c_int32), ("patternCount", ctypes.c_int32),
                ("instrumentCount", ctypes.c_int32), ("linearFrequencies", ctypes.c_bool),
                ("defaultSpeed", ctypes.c_int32), ("defaultBpm", ctypes.c_int32),
                ("orders", ctypes.POINTER(ctypes.c_uint8))]


class _RenderOptions(ctypes.Structure):
    _fields_ = [("rate", ctypes.c_int32), ("channels", ctypes.c_int32), ("format", ctypes.c_int32),
                ("gainDb", ctypes.c_float), ("interpolation", ctypes.c_int32), ("separation", ctypes.c_int32),
                ("mixing", ctypes.c_int32)]


_FORMATS = {"s16": (0, 2, "int16"), "f32": (1, 4, "float32")}  # code, bytes a value, numpy type
_INTERPOLATIONS = {"none": 0, "linear": 1, "sinc": 2}
_MIXINGS = {"default": 0, "ft2": 1}


class _RendererPosition(ctypes.Structure):
    _fields_ = [("orderPos", ctypes.c_int32), ("pattern", ctypes.c_int32), ("row", ctypes.c_int32),
                ("tick", ctypes.c_int32), ("frame", ctypes.c_int64), ("seconds", ctypes.c_double),
                ("passes", ctypes.c_int32)]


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
    seconds: float = 0.0      # frame in seconds
    passes: int = 0           # passes of the song ended before this frame


_library = None
_library_path = None
_sdl_device = None
_playing = None  # weak reference to the song that Song.play started


def library() -> ctypes.CDLL:
    """The loaded shared library (loaded on first use)."""
    global _library, _library_path
    if _library is None:
        path = os.environ.get("DODXM_LIBRARY") or ctypes.util.find_library("dod_xm") or "libdod_xm.so.1"
        lib = ctypes.CDLL(path)
        _library_path = path
        song, renderer = ctypes.c_void_p, ctypes.c_void_p
        for name, result, arguments in [
                ("XmVersion", ctypes.c_char_p, []),
                ("SongLoadMemory", song, [ctypes.c_void_p, ctypes.c_size_t]),
                ("SongFree", ctypes.c_bool, [song]),
                ("XmLastError", ctypes.c_char_p, []),
                ("XmLastWarning", ctypes.c_char_p, []),
                ("XmSongInfoGet", ctypes.c_bool, [song, ctypes.POINTER(_SongInfo)]),
                ("XmRenderOptionsDefault", None, [ctypes.POINTER(_RenderOptions)]),
                ("XmRendererCreateWith", renderer, [song, ctypes.POINTER(_RenderOptions)]),
                ("XmRendererRenderAny", ctypes.c_int32, [renderer, ctypes.c_void_p, ctypes.c_int32]),
                ("XmRendererRenderPassAny", ctypes.c_int32, [renderer, ctypes.c_void_p, ctypes.c_int32]),
                ("XmRendererChannelMute", ctypes.c_bool, [renderer, ctypes.c_int32, ctypes.c_bool]),
                ("XmRendererChannelSolo", ctypes.c_bool, [renderer, ctypes.c_int32, ctypes.c_bool]),
                ("XmRendererChannelVolumeSet", ctypes.c_bool, [renderer, ctypes.c_int32, ctypes.c_float]),
                ("XmRendererFree", None, [renderer]),
                ("XmRendererRestart", None, [renderer]),
                ("XmRendererPassEnded", ctypes.c_bool, [renderer]),
                ("XmRendererPositionGet", ctypes.c_bool, [renderer, ctypes.POINTER(_RendererPosition)]),
                ("XmAudioDeviceSet", None, [ctypes.c_void_p]),
                ("SongPlay", ctypes.c_bool, [song]),
                ("SongStop", ctypes.c_bool, [song])]:
            function = getattr(lib, name)
            function.restype, function.argtypes = result, arguments
        found = lib.XmVersion().decode("ascii")
        if found.split(".")[0] != str(_MAJOR):
            raise OSError(f"{path} is version {found}; this module is for version {_MAJOR}")
        _library = lib
    return _library


def version() -> str:
    """The version of the shared library in use, e.g. "1.0.0"."""
    return library().XmVersion().decode("ascii")


def _sdl() -> ctypes.c_void_p:
    """The SDL2 audio device of libdod_xm_sdl (loaded on first use)."""
    global _sdl_device
    if _sdl_device is None:
        library()
        folder = os.path.dirname(_library_path)  # never the current folder
        beside = os.path.join(folder, "libdod_xm_sdl.so.1") if folder else ""
        path = (os.environ.get("DODXM_SDL_LIBRARY") or (os.path.exists(beside) and beside)
                or ctypes.util.find_library("dod_xm_sdl") or "libdod_xm_sdl.so.1")
        device = ctypes.CDLL(path).XmAudioDeviceSdl
        device.restype, device.argtypes = ctypes.c_void_p, []
        _sdl_device = device()
    return _sdl_device


def stop() -> None:
    """Stops live playback of the song that plays, if any (see Song.play)."""
    global _playing
    song = _playing() if _playing else None
    _playing = None
    if song is not None and song._handle:
        library().SongStop(song._handle)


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

    def play(self) -> None:
        """Plays the song live from its start on the sound card (SDL2's default
        output), on a thread of the library's, in place of whatever plays:
        one song plays at a time in a process. Closing the song stops it."""
        global _playing
        lib = library()
        lib.XmAudioDeviceSet(_sdl())
        _playing = weakref.ref(self)
        if not lib.SongPlay(self._live()):
            _playing = None
            raise OSError("no sound device to play on")

    def renderer(self, **options) -> "Renderer":
        """A new renderer at the song's start, with the output options of Renderer."""
        return Renderer(self, **options)

    def render(self, frames: Optional[int] = None, **options) -> bytes:
        """PCM of the song from its start: `frames` frames, or the first pass when None."""
        with self.renderer(**options) as renderer:
            return renderer.render(frames)

    def render_array(self, frames: Optional[int] = None, **options):
        """As render, into a numpy array of shape (frames, channels)."""
        with self.renderer(**options) as renderer:
            return renderer.render_array(frames)


class Renderer:
    """One playback of a song, from its start, into buffers of yours. The
    defaults are what a sound device hears from live playback; the output
    options: rate (8000 ... 192000 frames per second), channels (1 mono,
    2 stereo), format ("s16" signed 16-bit, "f32" float with 1.0 at 16-bit
    full scale, unclipped), gain_db (-96 ... 24), interpolation ("none",
    "linear", "sinc"), separation (0 ... 200 percent) and mixing ("default",
    or "ft2": the XM format's own tracker's pan law, ramps and levels)."""

    def __init__(self, song: Song, rate: int = MIX_RATE, channels: int = 2, format: str = "s16",
                 gain_db: float = 0.0, interpolation: str = "linear", separation: int = 100,
                 mixing: str = "default"):
        self._handle = None
        lib = library()
        if format not in _FORMATS or interpolation not in _INTERPOLATIONS or mixing not in _MIXINGS:
            raise ValueError(f"format is one of {sorted(_FORMATS)}, interpolation one of {sorted(_INTERPOLATIONS)}, "
                             f"mixing one of {sorted(_MIXINGS)}")
        options = _RenderOptions()
        lib.XmRenderOptionsDefault(ctypes.byref(options))
        options.rate, options.channels, options.format = rate, channels, _FORMATS[format][0]
        options.gainDb, options.interpolation, options.separation = gain_db, _INTERPOLATIONS[interpolation], separation
        options.mixing = _MIXINGS[mixing]
        handle = lib.XmRendererCreateWith(song._live(), ctypes.byref(options))
        if not handle:
            reason = _text(lib.XmLastError())
            raise ValueError(reason) if reason else MemoryError("cannot create a renderer")
        self._lib, self._handle, self._song = lib, handle, song
        self.rate, self.channels, self.format = rate, channels, format
        self.frame_bytes = channels * _FORMATS[format][1]  # bytes of one output frame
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
        return Position(raw.orderPos, raw.pattern, raw.row, raw.tick, raw.frame, raw.seconds, raw.passes)

    def _channel(self, function, channel: int, value) -> None:
        if not function(self._live(), channel, value):
            raise ValueError(f"channel {channel} or value {value} is outside the song's range")

    def mute(self, channel: int, muted: bool = True) -> None:
        """Silences a channel of the song (0 ... channel_count - 1), or sounds it again."""
        self._channel(self._lib.XmRendererChannelMute, channel, muted)

    def solo(self, channel: int, soloed: bool = True) -> None:
        """Adds a channel to the soloed ones (only those sound), or takes it out."""
        self._channel(self._lib.XmRendererChannelSolo, channel, soloed)

    def set_volume(self, channel: int, volume: float) -> None:
        """Scales a channel, 0 ... 1 (1 as mixed)."""
        self._channel(self._lib.XmRendererChannelVolumeSet, channel, volume)

    def render_into(self, buffer, frames: Optional[int] = None, one_pass: bool = False) -> int:
        """Renders into a writable buffer (bytearray, array, numpy array ...)
        of frame_bytes a frame: `frames` frames, or as many as it holds.
        With one_pass, stops where the first pass ends. Returns the frames written."""
        view = memoryview(buffer).cast("B")
        if view.readonly:
            raise TypeError("the buffer is read-only")
        room = len(view) // self.frame_bytes
        count = room if frames is None else frames
        if count < 0 or count > room:
            raise ValueError(f"{count} frames do not fit a buffer of {room} frames")
        target = (ctypes.c_char * len(view)).from_buffer(view) if len(view) else None
        address = ctypes.addressof(target) if target is not None else None
        render = self._lib.XmRendererRenderPassAny if one_pass else self._lib.XmRendererRenderAny
        done = 0
        while done < count:  # the library takes 32-bit counts
            step = min(count - done, 1 << 30)
            got = render(self._live(), address + self.frame_bytes * done, step)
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
        for buffer, got in self._chunks(frames, lambda size: bytearray(self.frame_bytes * size)):
            out += memoryview(buffer)[:self.frame_bytes * got]
        return bytes(out)

    def render_array(self, frames: Optional[int] = None):
        """As render, into a numpy array (int16, or float32 for "f32") of shape (frames, channels)."""
        try:
            import numpy
        except ImportError as error:
            raise ImportError("render_array needs numpy; render gives bytes without it") from error
        if frames is not None and frames < 0:
            raise ValueError("frames must not be negative")
        shape, kind = (self.channels,), _FORMATS[self.format][2]
        parts = [buffer[:got] for buffer, got in
                 self._chunks(frames, lambda size: numpy.empty((size,) + shape, dtype=kind))]
        return numpy.concatenate(parts) if parts else numpy.empty((0,) + shape, dtype=kind)
