#!/usr/bin/python3
"""The Python module on an installed shared library: it renders a tune byte
for byte as dod-xm render does, tells the song's facts, and reports load
errors as the library words them.
usage: dodxm_test.py BINDINGS_DIR TUNE.xm EXPECTED.wav HEADER   (DODXM_LIBRARY: the library)"""
import re
import struct
import sys
import unittest

bindings, tune_path, wav_path, header_path = sys.argv[1:5]
sys.path.insert(0, bindings)
import dodxm  # noqa: E402

try:
    import numpy
except ImportError:
    numpy = None


def wav_data(path):
    """The data chunk of a WAV file."""
    with open(path, "rb") as file:
        blob = file.read()
    at = 12
    while at + 8 <= len(blob):
        tag, size = struct.unpack_from("<4sI", blob, at)
        if tag == b"data":
            return blob[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise AssertionError(f"{path} has no data chunk")


class DodXmModule(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.expected = wav_data(wav_path)
        with open(tune_path, "rb") as file:
            cls.tune = file.read()

    def test_render_equals_the_tool(self):
        with dodxm.Song(self.tune) as song:
            self.assertEqual(song.render(), self.expected)
        with dodxm.Song.from_file(tune_path) as song, song.renderer() as renderer:
            # Chunks of odd sizes add up to the same sound, and the pass ends with them.
            parts = [renderer.render(frames) for frames in (1, 4095, 44100)]
            parts.append(renderer.render())
            self.assertTrue(renderer.pass_ended)
            self.assertEqual(renderer.position.frame, len(self.expected) // 4)
            self.assertEqual(b"".join(parts), self.expected)
            renderer.restart()
            self.assertEqual(renderer.render(1000), self.expected[:4000])

    @unittest.skipIf(numpy is None, "numpy is not installed")
    def test_render_array_equals_the_tool(self):
        with dodxm.Song(self.tune) as song:
            frames = song.render_array()
            self.assertEqual((frames.dtype, frames.shape), (numpy.dtype(numpy.int16), (len(self.expected) // 4, 2)))
            self.assertEqual(frames.astype("<i2").tobytes(), self.expected)
            self.assertEqual(song.render_array(10).tobytes(), self.expected[:40])
            buffer = numpy.zeros((500, 2), dtype=numpy.int16)
            with song.renderer() as renderer:
                self.assertEqual(renderer.render_into(buffer), 500)
            self.assertEqual(buffer.tobytes(), self.expected[:2000])

    def test_output_options(self):
        second = 4 * dodxm.MIX_RATE
        with dodxm.Song(self.tune) as song:
            self.assertEqual(song.render(dodxm.MIX_RATE, rate=44100, channels=2, format="s16"), self.expected[:second])
            for options, frame_bytes in [({"rate": 22050, "channels": 1}, 2), ({"format": "f32"}, 8),
                                         ({"rate": 8000, "channels": 1, "format": "f32", "interpolation": "sinc"}, 4),
                                         ({"mixing": "ft2"}, 4)]:
                with self.subTest(options=options), song.renderer(**options) as renderer:
                    self.assertEqual(renderer.frame_bytes, frame_bytes)
                    self.assertEqual(len(renderer.render(1000)), 1000 * frame_bytes)
            with song.renderer() as renderer:
                for channel in range(song.info.channel_count):
                    renderer.mute(channel)
                self.assertEqual(renderer.render(dodxm.MIX_RATE), bytes(second))
                self.assertRaises(ValueError, renderer.mute, song.info.channel_count)
                self.assertRaises(ValueError, renderer.set_volume, 0, 1.5)
            for options in ({"rate": 7999}, {"channels": 3}, {"gain_db": 30.0}, {"separation": 201},
                            {"format": "u8"}, {"interpolation": "cubic"}, {"mixing": "loud"}):
                with self.subTest(options=options):
                    self.assertRaises(ValueError, song.renderer, **options)
            if numpy is not None:
                # Float output rounded at 16-bit full scale and clipped is the 16-bit output.
                mixed = song.render_array(dodxm.MIX_RATE, format="f32")
                self.assertEqual((mixed.dtype, mixed.shape), (numpy.dtype(numpy.float32), (dodxm.MIX_RATE, 2)))
                rounded = numpy.clip(numpy.rint(mixed.astype(numpy.float64) * 32768), -32768, 32767)
                self.assertEqual(rounded.astype("<i2").tobytes(), self.expected[:second])
                self.assertEqual(song.render_array(100, channels=1).shape, (100, 1))

    def test_facts_and_version(self):
        with dodxm.Song(self.tune) as song:
            info = song.info
        self.assertEqual((info.name, info.version, info.channel_count, info.song_length),
                         ("Dod: Night Helix", 0x0104, 4, 31))
        self.assertEqual((info.default_speed, info.default_bpm, info.linear_frequencies), (6, 125, False))
        self.assertEqual(info.orders[:3], (0, 1, 2))
        with open(header_path) as file:
            header = file.read()
        parts = [re.search(rf"#define XM_VERSION_{part} (\d+)", header).group(1) for part in ("MAJOR", "MINOR", "PATCH")]
        self.assertEqual(dodxm.version(), ".".join(parts))

    def test_live_playback(self):
        # SDL's dummy driver (SDL_AUDIODRIVER=dummy) plays without a sound card.
        with dodxm.Song(self.tune) as song:
            song.play()
            song.play()
            dodxm.stop()
            song.play()
        dodxm.stop()

    def test_errors(self):
        cases = [(b"", "not an XM module"), (b"Extended Module: but nothing more", ""), (b"\0" * 400, "not an XM module")]
        for data, phrase in cases:
            with self.subTest(data=data[:20]):
                with self.assertRaises(dodxm.LoadError) as caught:
                    dodxm.Song(data)
                self.assertIn(phrase, str(caught.exception))
                self.assertTrue(str(caught.exception))
        song = dodxm.Song(self.tune)
        renderer = song.renderer()
        song.close()
        song.close()
        for closed in (lambda: song.info, lambda: renderer.render(1), song.renderer):
            self.assertRaises(ValueError, closed)
        self.assertRaises(TypeError, dodxm.Song(self.tune).renderer().render_into, b"read-only")


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
