#!/usr/bin/python3
"""Writes assets/tune.xm, the demo's soundtrack, from nothing but this script.

Every instrument is synthesized here (drums from noise and pitched sweeps, a
bass, a lead with auto-vibrato, a pluck, chord pads and an arpeggio voice),
the song is composed here as patterns, and the module file is written byte by
byte. The output is the same on every run: noise comes from fixed seeds and
nothing depends on the clock.

The script reads its own file back and compares it with what it meant to
write. Given `--check PATH/TO/dod-xm`, it also loads the file with the
player's loader (`dod-xm info`), renders it (`dod-xm render`) and measures the
result: peak level, clipped samples, loudness per section and a rough
spectrum.

    /usr/bin/python3 assets/make/make_tune.py [-o assets/tune.xm] [--check build/dod-xm]
    /usr/bin/python3 assets/make/make_tune.py --expect assets/tune.xm
"""

import argparse
import math
import os
import struct
import subprocess
import tempfile
import wave

import numpy as np

# ---------------------------------------------------------------- constants

Channels = 4
Rows = 64
DefaultSpeed = 6
DefaultBpm = 125
XmMixRate = 44100
ModuleName = b"Dod: Night Helix"
TrackerName = b"Dod tune script"

# Amiga period arithmetic, as the player computes it (the tune uses the Amiga
# frequency table, so every sample rate below is one the player really plays).
AmigaClock = 14317056
OneTwelfth = float(np.float32(1.0 / 12.0))

NoteNames = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
KeyOff = 97


def tdiv(a, b):
    """Integer division truncating toward zero."""
    q = abs(a) // abs(b)
    return q if (a >= 0) == (b >= 0) else -q


def period_table_entry(m):
    return int(13.375 * 2.0 ** ((132 - m) * OneTwelfth))


def amiga_period(n, finetune):
    p = period_table_entry(n)
    if finetune < 0 and n != 0:
        return p + tdiv((p - period_table_entry(n - 1)) * abs(finetune), -128)
    return p + tdiv((p - period_table_entry(n + 1)) * finetune, -128)


def play_rate(real_note, finetune):
    """Sample frames per second at which the player plays a real note."""
    return AmigaClock // amiga_period(real_note, finetune)


def note_number(name):
    """'A4', 'C#5', 'Bb3' to the file's note number (C-0 is 1)."""
    semitone = NoteNames[name[0]]
    rest = name[1:]
    while rest and rest[0] in "#b":
        semitone += 1 if rest[0] == "#" else -1
        rest = rest[1:]
    return 1 + 12 * int(rest) + semitone


def tuning_for_cycle(cycle_frames):
    """Relative note and finetune that make a waveform repeating every
    cycle_frames frames sound at its note name (C-4 at 261.63 Hz)."""
    target = 261.6255653 * cycle_frames
    best = None
    for rel in range(-24, 37):
        for fine in range(-128, 128):
            err = abs(math.log(play_rate(48 + rel, fine) / target))
            if best is None or err < best[0]:
                best = (err, rel, fine)
    return best[1], best[2]


# ---------------------------------------------------------------- types


class Sample:
    def __init__(self, name, data, bits, volume=64, panning=128, rel=0, fine=0,
                 loop="none", loop_start=0, loop_length=0):
        self.name = name
        self.bits = bits
        # Values in the stored width: -128..127 for 8-bit, -32768..32767 for 16-bit.
        self.data = np.asarray(data, dtype=np.int8 if bits == 8 else np.int16)
        self.volume = volume
        self.panning = panning
        self.rel = rel
        self.fine = fine
        self.loop = loop
        self.loop_start = loop_start
        self.loop_length = loop_length


class Envelope:
    def __init__(self, points, sustain=None, loop=None):
        self.points = points
        self.sustain = sustain
        self.loop = loop

    def type_bits(self):
        return 1 | (2 if self.sustain is not None else 0) | (4 if self.loop is not None else 0)


class Instrument:
    def __init__(self, name, sample, volume_env=None, panning_env=None, fadeout=0,
                 vibrato=(0, 0, 0, 0)):
        self.name = name
        self.samples = [sample]
        self.volume_env = volume_env
        self.panning_env = panning_env
        self.fadeout = fadeout
        self.vibrato = vibrato  # type, sweep, depth, rate


class Pattern:
    def __init__(self, name, rows=Rows):
        self.name = name
        self.rows = rows
        self.cells = [[[0, 0, 0, 0, 0] for _ in range(Channels)] for _ in range(rows)]

    def note(self, row, ch, note, ins=0, vol=0):
        cell = self.cells[row][ch]
        cell[0] = note_number(note) if isinstance(note, str) else note
        if ins:
            cell[1] = ins
        if vol:
            cell[2] = vol

    def vol(self, row, ch, vol):
        self.cells[row][ch][2] = vol

    def fx(self, row, ch, effect, param):
        cell = self.cells[row][ch]
        if cell[3] or cell[4]:
            raise ValueError(f"{self.name}: two effects at row {row}, channel {ch}")
        cell[3], cell[4] = effect, param

    def free_fx(self, row, ch):
        cell = self.cells[row][ch]
        return not (cell[3] or cell[4])


# ---------------------------------------------------------------- synthesis


def to_pcm(signal, bits, peak):
    """Scales a float signal so that its largest magnitude is `peak` (0..1 of
    full scale) and rounds it to the stored width."""
    signal = np.asarray(signal, dtype=np.float64)
    biggest = np.max(np.abs(signal))
    if biggest > 0:
        signal = signal * (peak / biggest)
    full = 127 if bits == 8 else 32767
    return np.clip(np.round(signal * full), -full - 1, full).astype(np.int8 if bits == 8 else np.int16)


def tail_faded(signal, rate, seconds=0.012):
    """A one-shot sound whose last few milliseconds fade to silence, so that
    it does not click where its data ends."""
    signal = np.array(signal, dtype=np.float64)
    n = min(len(signal), int(seconds * rate))
    signal[len(signal) - n:] *= 0.5 + 0.5 * np.cos(np.linspace(0, np.pi, n))
    return signal


def one_pole_lowpass(x, a):
    y = np.empty_like(x)
    acc = 0.0
    for i, v in enumerate(x):
        acc += a * (v - acc)
        y[i] = acc
    return y


def highpass(x, a):
    return x - one_pole_lowpass(x, a)


def sweep_phase(freqs, rate):
    return 2 * np.pi * np.cumsum(freqs) / rate


def synth_kick(rate):
    """A sine whose pitch drops fast from 154 Hz to 44 Hz, with a noise click."""
    t = np.arange(int(0.4 * rate)) / rate
    freq = 44 + 110 * np.exp(-t * 32)
    body = np.sin(sweep_phase(freq, rate)) * np.exp(-t * 7.5)
    click = np.random.default_rng(11).standard_normal(len(t)) * np.exp(-t * 600) * 0.4
    return np.tanh(1.6 * (body + click))


def synth_snare(rate):
    """A short falling tone under band-limited noise."""
    t = np.arange(int(0.24 * rate)) / rate
    tone = np.sin(sweep_phase(175 + 60 * np.exp(-t * 40), rate)) * np.exp(-t * 28)
    noise = np.random.default_rng(12).standard_normal(len(t))
    noise = one_pole_lowpass(highpass(noise, 0.08), 0.55) * np.exp(-t * 15)
    return np.tanh(1.3 * (0.55 * tone + 0.9 * noise))


def synth_hat(rate, seconds, decay, seed):
    """High-passed noise; the decay sets closed or open."""
    t = np.arange(int(seconds * rate)) / rate
    noise = np.random.default_rng(seed).standard_normal(len(t))
    noise = highpass(highpass(noise, 0.45), 0.45)
    return noise * np.exp(-t * decay) * np.minimum(1.0, t * rate / 8)


def synth_crash(rate, seconds):
    """Bright noise with a metallic ring (the sign of two summed tones), long decay."""
    t = np.arange(int(seconds * rate)) / rate
    noise = np.random.default_rng(14).standard_normal(len(t))
    ring = np.sign(np.sin(2 * np.pi * 3150 * t) + np.sin(2 * np.pi * 4410 * t))
    noise = highpass(noise, 0.3) + 0.3 * highpass(ring, 0.3)
    return noise * (0.55 * np.exp(-t * 3.2) + 0.45 * np.exp(-t * 14))


def synth_tom(rate):
    """A pitched sweep like the kick, higher and longer."""
    t = np.arange(int(0.4 * rate)) / rate
    body = np.sin(sweep_phase(98 + 70 * np.exp(-t * 18), rate)) * np.exp(-t * 8)
    thump = np.random.default_rng(15).standard_normal(len(t)) * np.exp(-t * 120) * 0.3
    return np.tanh(1.4 * (body + thump))


def additive_cycle(cycle, harmonics, phase=None):
    """One period of `cycle` frames built from (harmonic, amplitude) pairs of sines
    (or cosines when phase is 'cos')."""
    x = 2 * np.pi * np.arange(cycle) / cycle
    out = np.zeros(cycle)
    for k, amp in harmonics:
        out += amp * (np.cos(k * x) if phase == "cos" else np.sin(k * x))
    return out


def synth_bass(cycle):
    """Saw with a fat fundamental whose brightness falls during the first cycles,
    then one steady cycle to loop."""
    attack_cycles = 24
    cycles = []
    for c in range(attack_cycles + 1):
        darkness = 0.06 + 0.2 * min(1.0, c / attack_cycles)
        harmonics = [(k, (1.8 if k == 1 else 1.0) / k * math.exp(-(k - 1) * darkness)) for k in range(1, 24)]
        cycles.append(additive_cycle(cycle, harmonics))
    return np.concatenate(cycles), attack_cycles * cycle, cycle


def pulse_harmonics(width, count):
    """Cosine series of a centred pulse wave (even about its start), softened."""
    out = []
    for k in range(1, count + 1):
        sigma = np.sinc(k / (count + 1))
        out.append((k, 4 / (k * np.pi) * math.sin(k * np.pi * width) * sigma))
    return out


def synth_lead(cycle):
    """Pulse wave whose width sweeps from square to narrow over the loop; played
    back and forth, the width rises and falls like a slow modulation."""
    cycles = 144
    parts = []
    for c in range(cycles):
        width = 0.5 - 0.26 * (c / (cycles - 1))
        parts.append(additive_cycle(cycle, pulse_harmonics(width, 18), "cos"))
    return np.concatenate(parts)


def synth_arp(cycle):
    """One cycle of a quarter-width pulse, the classic arpeggio sound."""
    return additive_cycle(cycle, pulse_harmonics(0.25, 12), "cos")


def synth_pad(rate, intervals, seconds):
    """A chord of detuned saws, gently low-passed, for a back-and-forth loop."""
    t = np.arange(int(seconds * rate)) / rate
    out = np.zeros(len(t))
    for n, semis in enumerate(intervals):
        base = 261.6255653 * 2 ** (semis / 12)
        for d, cents in enumerate((-7, 0, 6)):
            f = base * 2 ** (cents / 1200)
            ph = 0.37 * (n * 3 + d)
            for k in range(1, int(rate / 2 / f * 0.8)):
                amp = 1.0 / k * math.exp(-k * 0.22)
                out += amp * np.sin(2 * np.pi * k * f * t + ph * k)
    swell = 1.0 + 0.08 * np.sin(2 * np.pi * t / seconds)
    return out * swell


def synth_pluck(rate, seconds):
    """A plucked string at C-4 played at `rate`: its upper harmonics die away
    faster than the fundamental, so the tone darkens as it decays."""
    t = np.arange(int(seconds * rate)) / rate
    f = 261.6255653
    out = np.zeros(len(t))
    for k in range(1, int(rate / 2 / f)):
        out += (1.0 / k) * np.sin(2 * np.pi * k * f * t) * np.exp(-t * (0.8 + 1.1 * k))
    return out * np.minimum(1.0, t * rate / 24)


def synth_riser(rate, seconds):
    """Band-passed noise to loop; portamento sweeps it up."""
    t = np.arange(int(seconds * rate)) / rate
    noise = np.random.default_rng(16).standard_normal(len(t))
    return one_pole_lowpass(highpass(noise, 0.2), 0.35)


# ---------------------------------------------------------------- state
# The instruments, numbered from 1 as the patterns name them.

Kick, Snare, Hat, OpenHat, KickCrash, Tom, Bass, Lead, Arp, PadMinor, PadMajor, Riser, Pluck = range(1, 14)


def make_instruments():
    drum_rate = play_rate(48 + 24, 0)  # C-4 plays these at their own rate
    low_rate = play_rate(48 + 12, 0)
    crash_rate = play_rate(48 + 19, 0)
    bass, bass_loop, bass_cycle = synth_bass(64)
    bass_rel, bass_fine = tuning_for_cycle(64)
    lead_rel, lead_fine = tuning_for_cycle(64)
    arp_rel, arp_fine = tuning_for_cycle(32)
    lead = synth_lead(64)
    pad_rate = play_rate(48 + 12, 0)
    pluck_rate = play_rate(48, 0)
    pad_seconds = 0.75
    pad_loop_start = int(0.05 * pad_rate)

    def pad_instrument(name, intervals, pan_env):
        data = to_pcm(synth_pad(pad_rate, intervals, pad_seconds), 16, 0.8)
        sample = Sample(name, data, 16, volume=50, rel=12, loop="pingpong",
                        loop_start=pad_loop_start, loop_length=len(data) - pad_loop_start)
        return Instrument(name, sample,
                          volume_env=Envelope([(0, 22), (16, 46), (48, 64), (160, 52), (240, 0)], sustain=3),
                          panning_env=pan_env, fadeout=340)

    drift = Envelope([(0, 32), (60, 16), (120, 32), (180, 48), (240, 32)], loop=(0, 4))
    drift_other = Envelope([(0, 32), (60, 48), (120, 32), (180, 16), (240, 32)], loop=(0, 4))

    kick_crash = synth_kick(crash_rate)
    crash = synth_crash(crash_rate, 1.1)
    kick_crash = np.concatenate([kick_crash, np.zeros(len(crash) - len(kick_crash))]) + 0.6 * crash

    instruments = [
        Instrument("kick", Sample("kick", to_pcm(tail_faded(synth_kick(low_rate), low_rate), 16, 0.97), 16,
                                  volume=64, rel=12)),
        Instrument("snare", Sample("snare", to_pcm(tail_faded(synth_snare(drum_rate), drum_rate), 8, 0.97), 8,
                                   volume=58, rel=24)),
        Instrument("hat", Sample("hat", to_pcm(tail_faded(synth_hat(drum_rate, 0.09, 70, 13), drum_rate), 8, 0.9),
                                 8, volume=34, panning=168, rel=24)),
        Instrument("open hat", Sample("open hat", to_pcm(tail_faded(synth_hat(drum_rate, 0.36, 11, 17), drum_rate),
                                                         8, 0.9), 8, volume=34, panning=164, rel=24)),
        Instrument("kick and crash", Sample("kick and crash", to_pcm(tail_faded(kick_crash, crash_rate), 8, 0.97), 8,
                                            volume=64, rel=19)),
        Instrument("tom", Sample("tom", to_pcm(tail_faded(synth_tom(low_rate), low_rate), 8, 0.95), 8,
                                 volume=56, rel=12)),
        Instrument("bass", Sample("bass", to_pcm(bass, 16, 0.92), 16, volume=48, rel=bass_rel, fine=bass_fine,
                                  loop="forward", loop_start=bass_loop, loop_length=bass_cycle),
                   volume_env=Envelope([(0, 64), (8, 54), (36, 42), (52, 0)], sustain=2), fadeout=2400),
        Instrument("lead", Sample("lead", to_pcm(lead, 16, 0.85), 16, volume=56, panning=172, rel=lead_rel,
                                  fine=lead_fine, loop="pingpong", loop_start=0, loop_length=len(lead)),
                   volume_env=Envelope([(0, 0), (3, 64), (26, 46), (90, 0)], sustain=2), fadeout=900,
                   vibrato=(0, 36, 6, 18)),
        Instrument("arpeggio", Sample("arpeggio", to_pcm(synth_arp(32), 8, 0.85), 8, volume=42, panning=80,
                                      rel=arp_rel, fine=arp_fine, loop="forward", loop_start=0, loop_length=32),
                   volume_env=Envelope([(0, 64), (5, 44), (18, 30), (40, 0)], sustain=2), fadeout=1600),
        pad_instrument("pad minor", (0, 7, 15), drift),
        pad_instrument("pad major", (0, 7, 16), drift_other),
        Instrument("riser", Sample("riser", to_pcm(synth_riser(low_rate, 0.4), 8, 0.8), 8, volume=20,
                                   rel=12, loop="forward", loop_start=0, loop_length=int(0.4 * low_rate))),
        # 16-bit, so that its long quiet tail stays clean.
        Instrument("pluck", Sample("pluck", to_pcm(tail_faded(synth_pluck(pluck_rate, 1.4), pluck_rate), 16, 0.97),
                                   16, volume=64, panning=88, rel=0)),
    ]
    return instruments


# ---------------------------------------------------------------- composition
# Rows are sixteenth notes: 16 rows make a bar, 64 rows (four bars) a pattern.
# Channel 0 drums, 1 bass, 2 chords (arpeggio or pad), 3 lead and effects.
# The key is A minor.

Drums, BassCh, ChordCh, LeadCh = range(4)

# Each chord: the arpeggio voice's note and arpeggio, the bass root, the pad
# instrument and its note. An arpeggio xy plays the note, then y, then x
# semitones above it, so 0x73 rises through the minor triad.
ChordTable = {
    "Am": ("A3", 0x73, "A2", PadMinor, "A3"),
    "Dm": ("D4", 0x73, "D2", PadMinor, "D4"),
    "Em": ("E3", 0x73, "E2", PadMinor, "E3"),
    "F": ("F3", 0x74, "F2", PadMajor, "F3"),
    "C": ("C4", 0x74, "C2", PadMajor, "C4"),
    "G": ("G3", 0x74, "G2", PadMajor, "G3"),
    "E": ("E3", 0x74, "E2", PadMajor, "E3"),
}


def vol(v):
    """Volume-column byte that sets the volume to v (0 to 64)."""
    return 0x10 + v


# The drum letters of drum_bar: instrument, the volume-column byte of a hit at
# step i of its bar (0 keeps the sample's volume), and an effect with its
# parameter.
DrumHits = {
    "k": (Kick, lambda i: 0, None),
    "s": (Snare, lambda i: 0, None),
    "g": (Snare, lambda i: 0, (0xC, 14)),
    "f": (Snare, lambda i: vol(44), (0xE, 0xD2)),
    "p": (Snare, lambda i: vol(50), (0x9, 0x04)),
    "r": (Snare, lambda i: vol(24 + i * 2), (0xE, 0x93)),
    "h": (Hat, lambda i: vol(34 if i % 4 == 2 else 22), None),
    "o": (OpenHat, lambda i: 0, None),
    "x": (OpenHat, lambda i: 0, (0xE, 0xC4)),
    "c": (KickCrash, lambda i: 0, None),
    "t": (Tom, lambda i: 0, None),
}


def drum_bar(pat, bar, pattern):
    """One bar of drums from a 16-character string: k kick, s snare, g ghost
    snare, f flam (a snare two ticks late), p a short snare started past its
    attack, h hat, o open hat, x open hat choked after four ticks, c kick with
    crash, r snare roll (two hits a row, growing louder), t tom, . nothing."""
    for i, ch in enumerate(pattern):
        if ch == ".":
            continue
        if ch not in DrumHits:
            raise ValueError(f"drum letter {ch}")
        row = bar * 16 + i
        ins, volume, effect = DrumHits[ch]
        pat.note(row, Drums, "C4", ins, volume(i))
        if effect:
            pat.fx(row, Drums, *effect)


def bass_bar(pat, bar, chord, rhythm):
    """A bar of bass from a 16-character rhythm: R root, O octave up, F fifth,
    ^ key off, . hold."""
    root = note_number(ChordTable[chord][2])
    steps = {"R": 0, "O": 12, "F": 7}
    for i, ch in enumerate(rhythm):
        row = bar * 16 + i
        if ch in steps:
            pat.note(row, BassCh, root + steps[ch], Bass)
        elif ch == "^":
            pat.note(row, BassCh, KeyOff)
        elif ch != ".":
            raise ValueError(f"bass letter {ch}")


def arp_bar(pat, bar, chord, rhythm="x...x...x...x.x."):
    """A bar of chord arpeggios: every x starts the chord's note again, and the
    arpeggio runs on every row of the bar."""
    note, param = ChordTable[chord][0], ChordTable[chord][1]
    for i, ch in enumerate(rhythm):
        row = bar * 16 + i
        if ch == "x":
            pat.note(row, ChordCh, note, Arp)
        pat.fx(row, ChordCh, 0x0, param)


def pad_bar(pat, bar, chord, volume=None):
    """The chord's pad on the first row of the bar, at the sample's volume
    unless one is given."""
    _, _, _, ins, note = ChordTable[chord]
    pat.note(bar * 16, ChordCh, note, ins, vol(volume) if volume else 0)


def melody(pat, ch, start, text, ins=Lead, slide_speed=0x06):
    """Places a line written as 'A4:4 C5:2 -:2 ...' (note:rows, '-' a rest that
    releases the note). A leading '/' slides to the note with tone portamento,
    a trailing '~' adds vibrato after the note's first quarter, deeper in its
    second half, and a trailing '>' fades the note out over its second half."""
    row = start
    for token in text.split():
        name, length = token.split(":")
        length = int(length)
        if name == "-":
            pat.note(row, ch, KeyOff)
        else:
            slide = name.startswith("/")
            vibrato = "~" in name
            fade = ">" in name
            name = name.strip("/~>")
            number = note_number(name)
            if slide:
                pat.note(row, ch, number)
                pat.fx(row, ch, 0x3, slide_speed)
            else:
                pat.note(row, ch, number, ins)
            half = row + length // 2
            for r in range(row + 1, row + length):
                if not pat.free_fx(r, ch):
                    continue
                if vibrato and fade and r > half:
                    pat.fx(r, ch, 0x6, 0x02)  # vibrato goes on while the note fades
                elif vibrato and r >= row + max(2, length // 4):
                    pat.fx(r, ch, 0x4, 0x54 if r >= half else 0x43)
                elif fade and r >= half:
                    pat.fx(r, ch, 0xA, 0x02)
        row += length
    return row


def place_line(pat, text, start=0, rows=Rows, **kw):
    """A lead line that must fill the pattern exactly."""
    end = melody(pat, LeadCh, start, text, **kw)
    if end != rows:
        raise ValueError(f"{pat.name}: the line ends at row {end}, not {rows}")


# The lead's phrases, four bars each.
ThemeA1 = ("A4:4 C5:2 E5:4 D5:2 C5:2 D5:2 "
           "C5:6 A4:2 C5:2 D5:2 E5:4 "
           "E5:4 G5:4 E5:2 D5:2 C5:4 "
           "D5~:8 B4:4 G4:4")
ThemeA2 = ("E5:4 A5:4 G5:2 E5:2 C5:2 E5:2 "
           "F5:6 E5:2 C5:4 A4:4 "
           "G4:4 C5:2 E5:2 G5:4 E5:2 G5:2 "
           "B5~:8 G#5:4 E5:4")
ThemeB = ("F5:4 E5:2 D5:2 A4:4 D5:2 E5:2 "
          "F5:2 G5:2 F5:2 E5:2 D5:4 B4:4 "
          "C5:4 E5:4 G5:4 C6:4 "
          "B5~:8 G#5:4 E5:4")
ThemeA3 = ("A4:4 C5:2 E5:4 D5:2 C5:2 D5:2 "
           "C5:6 A4:2 C5:2 D5:2 E5:4 "
           "D5:4 B4:2 D5:2 G5:4 F5:2 D5:2 "
           "E5:2 C5:2 A4~>:10 -:2")
RiffA = ("A5:2 E5:2 A5:2 B5:2 C6:4 B5:2 A5:2 "
         "G5:2 E5:2 B4:2 E5:2 G5:4 A5:2 G5:2 "
         "F5:2 C5:2 F5:2 G5:2 A5:4 G5:2 F5:2 "
         "G5:2 D5:2 G5:2 A5:2 B5:4 D6:2 B5:2")
RiffB = ("A5:2 E5:2 A5:2 B5:2 C6:4 B5:2 A5:2 "
         "G5:2 E5:2 B4:2 E5:2 G5:4 A5:2 B5:2 "
         "C6:2 A5:2 F5:2 A5:2 C6:4 D6:2 C6:2 "
         "B5:4 G#5:2 B5:2 E6~:8")
Climb = ("F5:6 /A5:2 G5:2 F5:2 E5:4 "
         "E5:6 /C5:2 D5:2 E5:2 A4:4 "
         "C5:4 F5:4 A5:4 C6:4 "
         "B5~>:12 -:4")
BreakLine = ("C5:8 A4:4 /C5:4 "
             "D5~:8 B4:4 G4:4 "
             "E5~:12 D5:2 /B4:2 "
             "A4~>:14 -:2")
BreakLine2 = "F5~:8 E5:4 D5:4 /E5~:16"
TurnLine = "E5:4 D5:4 C5:4 B4:4 G#4>:12 -:4"
FinaleLine = ("A4:4 C5:2 E5:4 D5:2 C5:2 D5:2 "
              "C5:6 A4:2 C5:2 D5:2 E5:4 "
              "D5:4 B4:2 D5:2 G5:4 B5:2 D6:2 "
              "/C6~:8 /A5~>:6 -:2")

IntroFigure = ("A4:2 C5:2 E5:2 A5:2 E5:2 C5:2 E5:2 B5:2 "
               "F4:2 A4:2 C5:2 F5:2 C5:2 A4:2 C5:2 E5:2")

GrooveA = "k.h.s.h.k.k.s.hh"
GrooveB = "k.h.s.hgk.khs.hx"
GrooveC = "k.h.f.hgk.kho.hx"
GrooveOpen = "c...s...k.k.s.hh"  # the crash rings until the snare
GrooveEnd = "k.s.k.ssrrrrrrrr"
BassRun = "R..O..R.R.O.R.F."
BassDrive = "R.RO.RR.R.RO.FO."


def band(name, chords, drums, bass_rhythm, line, arp_rhythm="x...x...x...x.x.", rows=Rows, **line_kw):
    """A pattern of drums, bass and arpeggios (unless arp_rhythm is None) over
    four chords (or two), and a lead line that fills it."""
    pat = Pattern(name, rows)
    for bar, chord in enumerate(chords):
        drum_bar(pat, bar, drums[bar])
        bass_bar(pat, bar, chord, bass_rhythm)
        if arp_rhythm:
            arp_bar(pat, bar, chord, arp_rhythm)
    place_line(pat, line, rows=rows, **line_kw)
    return pat


def echo(pat, delay=3, volume=30, pan=0xB):
    """Repeats the lead's notes on the chord channel a few rows later, softer
    and on the other side, like a tape echo."""
    for row in range(pat.rows - delay):
        note, ins = pat.cells[row][LeadCh][:2]
        if note and ins:
            pat.note(row + delay, ChordCh, note, ins, 0xC0 + pan)
            pat.fx(row + delay, ChordCh, 0xC, volume)


def tempo_reset(pat):
    """Speed 6 and 125 BPM from the first row on, so the song plays at its
    normal tempo also when it loops back after a slower ending."""
    pat.fx(0, Drums, 0xF, DefaultSpeed)
    pat.fx(0, BassCh, 0xF, DefaultBpm)


def bend_in(pat, row, ch=LeadCh):
    """Starts a note a little flat and bends it up over two rows with fine slides."""
    pat.fx(row, ch, 0xE, 0x26)
    pat.fx(row + 1, ch, 0xE, 0x13)
    pat.fx(row + 2, ch, 0xE, 0x13)


# ---------------------------------------------------------------- sections


def intro():
    """Intro: pads swell in, hats enter, a noise riser climbs into the next part."""
    p = Pattern("intro")
    tempo_reset(p)
    for bar, chord in enumerate(["Am", "F", "C", "G"]):
        pad_bar(p, bar, chord, 60)
    end = melody(p, LeadCh, 0, IntroFigure, ins=Pluck)
    for r in range(end):
        if p.cells[r][LeadCh][0]:
            p.vol(r, LeadCh, vol(18 + r // 2))
    drum_bar(p, 2, "..h...h...h...h.")
    drum_bar(p, 3, "..h...h...h.h.hh")
    p.note(32, LeadCh, "C3", Riser, vol(4))
    for r in range(33, 56):
        p.fx(r, LeadCh, 0xE, 0xA2)
    for r in range(48, 63):
        p.vol(r, LeadCh, 0x71)
    for r in range(56, 63):
        p.fx(r, LeadCh, 0x1, 0x02)
    p.note(63, LeadCh, KeyOff)
    return p


def intro_two():
    """Intro two: bass and kick enter, the bass glides between chords, a snare
    roll and a pickup lead into the theme."""
    p = Pattern("intro two")
    tempo_reset(p)
    for bar, chord in enumerate(["Am", "F", "C", "G"]):
        pad_bar(p, bar, chord)
    bass_bar(p, 0, "Am", "R.......R.....O.")
    p.note(16, BassCh, "F2")
    p.fx(16, BassCh, 0x3, 0x20)
    bass_bar(p, 1, "F", "........R.....O.")
    bass_bar(p, 2, "C", "R.......R.....O.")
    p.note(48, BassCh, "G2")
    p.fx(48, BassCh, 0x3, 0x20)
    bass_bar(p, 3, "G", "........R.R.O.R.")
    for bar in range(3):
        drum_bar(p, bar, "k.h.x.h.k.h.x.hh")
    drum_bar(p, 3, GrooveEnd)
    melody(p, LeadCh, 60, "E4:2 G4:2")
    return p


def theme_a1():
    """Theme A1: the band under the theme's first phrase, opened by a crash."""
    return band("theme A1", ["Am", "F", "C", "G"], [GrooveOpen, GrooveA, GrooveA, GrooveB], BassRun, ThemeA1)


def theme_a2():
    """Theme A2: the theme's answer, ending on E with a snare roll."""
    return band("theme A2", ["Am", "F", "C", "E"], [GrooveA, GrooveA, GrooveA, GrooveEnd], BassRun, ThemeA2)


def theme_b():
    """Theme B: the middle of the theme, from D minor."""
    return band("theme B", ["Dm", "G", "C", "E"], [GrooveOpen, GrooveA, GrooveA, GrooveB], BassRun, ThemeB)


def theme_a3():
    """Theme A3 ends with a tom fill that falls in pitch."""
    p = band("theme A3", ["Am", "F", "G", "Am"], [GrooveA, GrooveA, GrooveB, "k.h.s.h.k......."], BassRun, ThemeA3)
    for r, n in ((57, "E4"), (59, "C4"), (61, "A3"), (63, "F3")):
        p.note(r, Drums, n, Tom)
    for r in (58, 60, 62):
        p.fx(r, Drums, 0x2, 0x08)
    return p


def turnaround():
    """Turnaround: two bars that hand over to the next section."""
    p = band("turnaround", ["F", "E"], ["k.h.s.h.k.k.s.hh", "k.s.s.s.rrrrrrrr"], BassRun, TurnLine, rows=32)
    p.fx(31, BassCh, 0xD, 0x00)
    return p


def variation_a():
    """Variation A: a plucked riff over the driving bass."""
    return band("variation A", ["Am", "Em", "F", "G"], ["c...s..gk.khs.hx", GrooveB, GrooveB, GrooveB], BassDrive,
                RiffA, ins=Pluck)


def variation_b():
    """Variation B: the riff again, echoed on the chord channel instead of the arpeggios."""
    p = band("variation B", ["Am", "Em", "F", "E"], [GrooveB, GrooveB, GrooveB, GrooveEnd], BassDrive, RiffB, None,
             ins=Pluck)
    echo(p)
    return p


def variation_c():
    """Variation C: the lead climbs with slides and falls; clap-like snares."""
    p = band("variation C", ["Dm", "Am", "F", "E"], ["c...p..gk.khp.hx", GrooveC, GrooveC, "k.h.p.hgk.kssrrr"],
             BassDrive, Climb, "x.x.x.x.x.x.x.x.")
    p.fx(14, LeadCh, 0x2, 0x03)
    p.fx(30, LeadCh, 0x2, 0x03)
    return p


def break_section():
    """Break, at half the pace: pads, long bass notes and a slow lead that swells
    with fine volume slides."""
    p = Pattern("break")
    p.fx(0, Drums, 0xF, DefaultSpeed * 2)
    for bar, chord in enumerate(["F", "G", "Em", "Am"]):
        pad_bar(p, bar, chord)
        bass_bar(p, bar, chord, "R...........^...")
    place_line(p, BreakLine)
    p.vol(0, LeadCh, vol(26))
    for r in range(1, 6):
        p.fx(r, LeadCh, 0xE, 0xA4)
    drum_bar(p, 2, "..h...h...h...h.")
    drum_bar(p, 3, "..h...h...h...hh")
    return p


def break_two():
    p = Pattern("break two", Rows)
    p.fx(0, Drums, 0xF, DefaultSpeed * 2)  # half pace also when it follows a variation
    for bar, chord in enumerate(["Dm", "E"]):
        pad_bar(p, bar, chord)
        bass_bar(p, bar, chord, "R.......R.......")
    melody(p, LeadCh, 0, BreakLine2)
    drum_bar(p, 0, "k...k...k...k...")
    drum_bar(p, 1, "k...k...k.k.k.kk")
    for i, r in enumerate(range(0, 32, 4)):
        p.vol(r, Drums, vol(24 + 5 * i))
    for r in range(24, 31):
        p.fx(r, ChordCh, 0xE, 0xB2)
    p.fx(31, BassCh, 0xD, 0x00)
    return p


def build():
    """Build: back to speed 6, a retriggered snare roll gets faster and louder,
    the bass pedals on E, the riser sweeps up."""
    p = Pattern("build", Rows)
    tempo_reset(p)
    for r in range(0, 16, 4):
        p.note(r, Drums, "C4", Snare, vol(20 + r))
    for r in range(16, 24, 2):
        p.note(r, Drums, "C4", Snare, vol(20 + r))
    p.note(24, Drums, "C4", Snare, vol(44))
    p.fx(24, Drums, 0x1B, 0xA3)
    p.fx(28, Drums, 0x1B, 0xA2)
    for r in range(25, 28):
        p.fx(r, Drums, 0x1B, 0)
    for r in range(29, 32):
        p.fx(r, Drums, 0x1B, 0)
    for r in range(2, 32, 2):
        p.note(r, BassCh, "E2" if r % 8 else "E3", Bass, vol(24 + r))
    p.note(0, ChordCh, "C3", Riser, vol(10))
    for r in range(1, 32):
        p.fx(r, ChordCh, 0x1, 0x03)
        if r % 2:
            p.vol(r, ChordCh, 0x71)
    p.note(0, LeadCh, "E5", Lead)
    for r in range(4, 31):
        p.fx(r, LeadCh, 0x4, 0x42 if r < 16 else 0x64)
    p.fx(31, LeadCh, 0xD, 0x00)
    return p


def return_a1():
    """Return: the theme again with busier drums and a bent lead."""
    p = band("return A1", ["Am", "F", "C", "G"], [GrooveOpen, GrooveB, GrooveB, GrooveC], BassDrive, ThemeA1,
             "x.x.x.x.x.x.x.x.")
    for r in (0, 32):
        bend_in(p, r)
    return p


def return_a2():
    """The second half of the theme echoes the lead on the other side instead of
    the arpeggios."""
    p = band("return A2", ["Am", "F", "C", "E"], [GrooveB, GrooveB, GrooveC, GrooveEnd], BassDrive, ThemeA2, None)
    bend_in(p, 16)
    echo(p, volume=26, pan=0x5)
    return p


def finale():
    """Finale: the last phrase slows down, then the song jumps back to the second
    intro pattern."""
    p = band("finale", ["Am", "F", "G", "Am"], [GrooveOpen, GrooveB, GrooveB, "c...s...k.k.s..."], BassDrive,
             FinaleLine)
    for r, bpm in ((52, 120), (56, 114), (60, 104)):
        p.fx(r, BassCh, 0xF, bpm)
    p.fx(63, Drums, 0xB, RestartPosition)
    return p

# The sections in the order of their pattern numbers, and the song's order of them.
Sections = [intro, intro_two, theme_a1, theme_a2, theme_b, theme_a3, turnaround, variation_a, variation_b,
            variation_c, break_section, break_two, build, return_a1, return_a2, finale]
SongOrder = ["intro", "intro two",
             "theme A1", "theme A2", "theme B", "theme A3", "turnaround",
             "variation A", "variation B", "variation A", "variation C",
             "break", "break two", "build",
             "return A1", "return A2", "theme B", "theme A3", "turnaround",
             "variation A", "variation B", "variation C", "break two", "build",
             "return A1", "return A2", "theme B", "theme A3", "turnaround",
             "variation A", "finale"]


def make_patterns():
    patterns = [section() for section in Sections]
    names = [pat.name for pat in patterns]
    orders = [names.index(name) for name in SongOrder]
    return patterns, orders


RestartPosition = 1


# ---------------------------------------------------------------- XM writing


def pack_pattern(pat):
    out = bytearray()
    for row in pat.cells:
        for note, ins, vol_, eff, par in row:
            fields = [note, ins, vol_, eff, par]
            if all(fields):
                out += bytes(fields)
                continue
            mask = 0x80
            body = bytearray()
            for bit, value in enumerate(fields):
                if value:
                    mask |= 1 << bit
                    body.append(value)
            out.append(mask)
            out += body
    return bytes(out)


def delta_encode(data, bits):
    if bits == 8:
        values = data.astype(np.int16)
        deltas = np.diff(values, prepend=0) & 0xFF
        return deltas.astype(np.uint8).tobytes()
    values = data.astype(np.int32)
    deltas = np.diff(values, prepend=0) & 0xFFFF
    return deltas.astype("<u2").tobytes()


def padded(text, size):
    return text[:size].ljust(size, b"\0")


def envelope_bytes(env):
    points = env.points if env else []
    raw = bytearray()
    for i in range(12):
        x, y = points[i] if i < len(points) else (0, 0)
        raw += struct.pack("<HH", x, y)
    return raw


def write_instrument(ins):
    sample = ins.samples[0]
    venv, penv = ins.volume_env, ins.panning_env
    header = bytearray()
    header += struct.pack("<I", 263)
    header += padded(ins.name.encode(), 22)
    header += b"\0"
    header += struct.pack("<HI", len(ins.samples), 40)
    header += bytes(96)
    header += envelope_bytes(venv)
    header += envelope_bytes(penv)
    header += bytes([
        len(venv.points) if venv else 0,
        len(penv.points) if penv else 0,
        venv.sustain or 0 if venv else 0,
        venv.loop[0] if venv and venv.loop else 0,
        venv.loop[1] if venv and venv.loop else 0,
        penv.sustain or 0 if penv else 0,
        penv.loop[0] if penv and penv.loop else 0,
        penv.loop[1] if penv and penv.loop else 0,
        venv.type_bits() if venv else 0,
        penv.type_bits() if penv else 0,
    ])
    header += bytes(ins.vibrato)
    header += struct.pack("<H", ins.fadeout)
    header += bytes(263 - len(header))
    width = sample.bits // 8
    loop_kind = {"none": 0, "forward": 1, "pingpong": 2}[sample.loop]
    sample_header = struct.pack(
        "<IIIBbBBbB", len(sample.data) * width, sample.loop_start * width,
        sample.loop_length * width if loop_kind else 0, sample.volume, sample.fine,
        loop_kind | (0x10 if sample.bits == 16 else 0), sample.panning, sample.rel, 0)
    sample_header += padded(sample.name.encode(), 22)
    return bytes(header) + sample_header + delta_encode(sample.data, sample.bits)


def write_module(instruments, patterns, orders, restart):
    out = bytearray()
    out += b"Extended Module: "
    out += padded(ModuleName, 20)
    out += b"\x1a"
    out += padded(TrackerName, 20)
    out += struct.pack("<H", 0x0104)
    out += struct.pack("<IHHHHHHHH", 276, len(orders), restart, Channels, len(patterns),
                       len(instruments), 0, DefaultSpeed, DefaultBpm)
    out += bytes(orders).ljust(256, b"\0")
    for pat in patterns:
        data = pack_pattern(pat)
        out += struct.pack("<IBHH", 9, 0, pat.rows, len(data))
        out += data
    for ins in instruments:
        out += write_instrument(ins)
    return bytes(out)


# ---------------------------------------------------------------- XM reading
# A small independent reader: the script parses what it wrote and compares.


def read_module(blob):
    def u8(p): return blob[p]
    def u16(p): return struct.unpack_from("<H", blob, p)[0]
    def u32(p): return struct.unpack_from("<I", blob, p)[0]

    if blob[:17] != b"Extended Module: ":
        raise ValueError("identification text")
    song = {"version": u16(58), "header": u32(60), "length": u16(64), "restart": u16(66),
            "channels": u16(68), "patterns": u16(70), "instruments": u16(72), "flags": u16(74),
            "speed": u16(76), "bpm": u16(78), "orders": list(blob[80:80 + u16(64)])}
    pos = 60 + song["header"]
    song["pattern_cells"] = []
    for _ in range(song["patterns"]):
        rows, size = u16(pos + 5), u16(pos + 7)
        pos += u32(pos)
        end = pos + size
        cells = []
        for _ in range(rows * song["channels"]):
            b = u8(pos)
            pos += 1
            if b & 0x80:
                fields = []
                for bit in range(5):
                    if b & (1 << bit):
                        fields.append(u8(pos))
                        pos += 1
                    else:
                        fields.append(0)
            else:
                fields = [b] + list(blob[pos:pos + 4])
                pos += 4
            cells.append(fields)
        if pos != end:
            raise ValueError("pattern size")
        song["pattern_cells"].append((rows, cells))
    song["samples"] = []
    song["instrument_headers"] = []
    for _ in range(song["instruments"]):
        size, count = u32(pos), u16(pos + 27)
        header = {"samples": count}
        if count:
            counts = (u8(pos + 225), u8(pos + 226))
            for kind, base, n, flags in (("volume", 129, counts[0], 227), ("panning", 177, counts[1], 230)):
                header[kind] = {"points": [(u16(pos + base + 4 * i), u16(pos + base + 4 * i + 2)) for i in range(n)],
                                "sustain": u8(pos + flags), "loop": (u8(pos + flags + 1), u8(pos + flags + 2)),
                                "type": u8(pos + 233 + (kind == "panning"))}
            header["vibrato"] = tuple(blob[pos + 235:pos + 239])
            header["fadeout"] = u16(pos + 239)
        headers = pos + size
        pos = headers + 40 * count
        for s in range(count):
            h = headers + 40 * s
            length, kind = u32(h), u8(h + 14)
            width = 2 if kind & 0x10 else 1
            header["sample"] = {"length": length // width, "loop_start": u32(h + 4) // width,
                                "loop_length": u32(h + 8) // width, "volume": u8(h + 12),
                                "fine": struct.unpack_from("<b", blob, h + 13)[0], "loop": kind & 3,
                                "bits": 8 * width, "panning": u8(h + 15),
                                "rel": struct.unpack_from("<b", blob, h + 16)[0]}
            raw = blob[pos:pos + length]
            pos += length
            if kind & 0x10:
                values = np.cumsum(np.frombuffer(raw, "<i2").astype(np.int64)) & 0xFFFF
                values = values.astype(np.uint16).view(np.int16)
            else:
                values = np.cumsum(np.frombuffer(raw, np.int8).astype(np.int64)) & 0xFF
                values = values.astype(np.uint8).view(np.int8)
            song["samples"].append(values)
        song["instrument_headers"].append(header)
    if pos != len(blob):
        raise ValueError("trailing bytes")
    return song


def verify(blob, instruments, patterns, orders, restart):
    song = read_module(blob)
    expect = {"version": 0x0104, "header": 276, "length": len(orders), "restart": restart,
              "channels": Channels, "patterns": len(patterns), "instruments": len(instruments),
              "flags": 0, "speed": DefaultSpeed, "bpm": DefaultBpm, "orders": list(orders)}
    for key, value in expect.items():
        if song[key] != value:
            raise ValueError(f"{key}: read {song[key]}, wrote {value}")
    for pat, (rows, cells) in zip(patterns, song["pattern_cells"]):
        flat = [cell for row in pat.cells for cell in row]
        if rows != pat.rows or cells != flat:
            raise ValueError(f"pattern {pat.name} reads back differently")
    for ins, values in zip(instruments, song["samples"]):
        if not np.array_equal(values, ins.samples[0].data):
            raise ValueError(f"sample {ins.name} reads back differently")
    for ins, header in zip(instruments, song["instrument_headers"]):
        if header != instrument_header(ins):
            raise ValueError(f"instrument {ins.name} reads back differently: {header}")
        check_limits(ins.name, header)
    if not 0 <= restart < len(orders) or max(orders) >= len(patterns):
        raise ValueError("the order table names a position or a pattern that does not exist")


def instrument_header(ins):
    """What read_module should find for an instrument."""
    sample = ins.samples[0]
    header = {"samples": 1, "vibrato": tuple(ins.vibrato), "fadeout": ins.fadeout}
    for kind, env in (("volume", ins.volume_env), ("panning", ins.panning_env)):
        header[kind] = {"points": list(env.points) if env else [], "sustain": env.sustain or 0 if env else 0,
                        "loop": env.loop or (0, 0) if env else (0, 0), "type": env.type_bits() if env else 0}
    looped = sample.loop != "none"
    header["sample"] = {"length": len(sample.data), "loop_start": sample.loop_start,
                        "loop_length": sample.loop_length if looped else 0, "volume": sample.volume,
                        "fine": sample.fine, "loop": {"none": 0, "forward": 1, "pingpong": 2}[sample.loop],
                        "bits": sample.bits, "panning": sample.panning, "rel": sample.rel}
    return header


def check_limits(name, header):
    """The limits that playback relies on and a loader takes on trust: loops
    inside the data, envelopes of at most 12 points with rising ticks, and
    sustain and loop points that exist."""
    sample = header["sample"]
    if sample["loop"] and (sample["loop_length"] <= 0 or
                           sample["loop_start"] + sample["loop_length"] > sample["length"]):
        raise ValueError(f"{name}: the loop leaves the sample")
    if not 0 <= sample["volume"] <= 64:
        raise ValueError(f"{name}: sample volume {sample['volume']}")
    for kind in ("volume", "panning"):
        env = header[kind]
        xs = [x for x, _ in env["points"]]
        if len(xs) > 12 or xs != sorted(set(xs)) or any(y > 64 for _, y in env["points"]):
            raise ValueError(f"{name}: {kind} envelope points")
        if env["type"] and (env["sustain"] >= len(xs) or max(env["loop"]) >= len(xs)):
            raise ValueError(f"{name}: {kind} envelope sustain or loop point")


# The effects the song must use somewhere, so that playing it exercises the
# player's whole effect set: (effect, extended sub-command or None).
RequiredEffects = {
    (0x0, None): "arpeggio", (0x1, None): "portamento up", (0x2, None): "portamento down",
    (0x3, None): "tone portamento", (0x4, None): "vibrato", (0x6, None): "vibrato and volume slide",
    (0x9, None): "sample offset", (0xA, None): "volume slide", (0xB, None): "position jump",
    (0xC, None): "set volume", (0xD, None): "pattern break", (0xF, None): "speed and tempo",
    (0x1B, None): "multi retrigger", (0xE, 0x1): "fine portamento up", (0xE, 0x2): "fine portamento down",
    (0xE, 0x9): "retrigger", (0xE, 0xA): "fine volume slide up", (0xE, 0xB): "fine volume slide down",
    (0xE, 0xC): "note cut", (0xE, 0xD): "note delay",
}
RequiredVolumeColumn = {0x1: "set volume", 0x7: "volume slide up"}


def check_coverage(patterns, orders):
    used, column = set(), set()
    for index in set(orders):
        for row in patterns[index].cells:
            for note, ins, v, eff, par in row:
                if eff or par:
                    used.add((eff, par >> 4 if eff == 0xE else None))
                if v:
                    column.add(v >> 4 if v >= 0x60 else 0x1)
    missing = [name for key, name in RequiredEffects.items() if key not in used]
    missing += [f"volume column {name}" for key, name in RequiredVolumeColumn.items() if key not in column]
    if missing:
        raise ValueError("the song does not use: " + ", ".join(missing))


# ---------------------------------------------------------------- timing


def song_timeline(patterns, orders, restart):
    """Start time in seconds of each order entry on the first pass, following
    speed, tempo, pattern breaks and position jumps as the player does."""
    speed, bpm = DefaultSpeed, DefaultBpm
    t = 0.0
    starts = []
    order, row = 0, 0
    visited = set()
    while order < len(orders) and order not in visited:
        visited.add(order)
        starts.append((order, t))
        pat = patterns[orders[order]]
        next_order, next_row = order + 1, 0
        while row < pat.rows:
            jump = None
            for note, ins, v, eff, par in pat.cells[row]:
                if eff == 0xF:
                    if par < 32:
                        speed = par
                    else:
                        bpm = par
                if eff == 0xD:
                    jump = (order + 1, (par >> 4) * 10 + (par & 15))
                if eff == 0xB:
                    jump = (par, 0)
            t += speed * (int(2.5 * XmMixRate / bpm)) / XmMixRate
            row += 1
            if jump:
                next_order, next_row = jump
                break
        order, row = next_order, next_row
        if order >= len(orders):
            order = restart
    return starts, t


# ---------------------------------------------------------------- checking


def read_wav(path):
    with wave.open(path) as w:
        frames = w.readframes(w.getnframes())
        chans = w.getnchannels()
    return np.frombuffer(frames, "<i2").reshape(-1, chans).astype(np.float64)


def dbfs(value):
    return 20 * math.log10(max(value, 1) / 32768)


def run_tool(arguments):
    try:
        result = subprocess.run(arguments, capture_output=True, text=True)
    except OSError as error:
        raise SystemExit(f"cannot run {arguments[0]}: {error.strerror}")
    if result.returncode != 0:
        raise SystemExit(f"dod-xm {arguments[1]} failed: {result.stderr.strip()}")
    return result.stdout


def render(dod_xm, module_path, wav_path, seconds):
    run_tool([dod_xm, "render", module_path, "-o", wav_path, "--seconds", str(seconds)])
    return read_wav(wav_path)


def report_sections(pcm, starts, patterns, orders):
    """Loudness and a four-band spectrum of every order entry; returns what
    sounds wrong: a section near silence, or one with no highs at all."""
    mono = pcm.mean(axis=1)
    seconds = len(pcm) / XmMixRate
    faults = []
    for i, (order, t) in enumerate(starts):
        end = starts[i + 1][1] if i + 1 < len(starts) else seconds
        part = mono[int(t * XmMixRate):int(end * XmMixRate)]
        if len(part) == 0:
            continue
        size = min(len(part), 1 << 18)
        spectrum = np.abs(np.fft.rfft(part[:size])) ** 2
        freqs = np.fft.rfftfreq(size, 1 / XmMixRate)
        bands = [np.sum(spectrum[(freqs >= lo) & (freqs < hi)]) for lo, hi in
                 ((20, 250), (250, 2000), (2000, 8000), (8000, 22050))]
        total = sum(bands) or 1
        level = dbfs(math.sqrt(np.mean(part ** 2)))
        print(f"  order {order:2d} {patterns[orders[order]].name:12s} {t:6.1f} s  RMS {level:6.1f} dBFS"
              f"  low/mid/high/air {' '.join(f'{100 * b / total:4.1f}' for b in bands)} %")
        if level < -40:
            faults.append(f"order {order} is nearly silent")
        if bands[2] / total < 0.001:
            faults.append(f"order {order} has no highs")
    return faults


def solo_module(instruments, patterns, orders, channel):
    """The song with every channel but one silenced; the effects that steer
    the song (speed, jumps, breaks) stay, so the timing is the same."""
    silent = []
    for pat in patterns:
        copy = Pattern(pat.name, pat.rows)
        for r, row in enumerate(pat.cells):
            for ch, (note, ins, v, eff, par) in enumerate(row):
                if ch == channel:
                    copy.cells[r][ch] = [note, ins, v, eff, par]
                elif eff in (0xB, 0xD, 0xF):
                    copy.cells[r][ch] = [0, 0, 0, eff, par]
        silent.append(copy)
    return write_module(instruments, silent, orders, RestartPosition)


def check_with_player(dod_xm, path, instruments, patterns, orders):
    starts, total = song_timeline(patterns, orders, RestartPosition)
    info = run_tool([dod_xm, "info", path])
    print("dod-xm info: " + ", ".join(line for line in info.splitlines()[1:9]))
    seconds = math.ceil(total)
    with tempfile.TemporaryDirectory() as tmp:
        pcm = render(dod_xm, path, os.path.join(tmp, "tune.wav"), seconds)
        peak = np.max(np.abs(pcm))
        clipped = int(np.sum((pcm >= 32767) | (pcm <= -32768)))
        print(f"render: {len(pcm) / XmMixRate:.1f} s, peak {peak:.0f} ({dbfs(peak):.2f} dBFS), "
              f"clipped samples {clipped}, DC {np.mean(pcm):.1f}")
        faults = report_sections(pcm, starts, patterns, orders)
        names = ("drums", "bass", "chords", "lead")
        for channel in range(Channels):
            solo_path = os.path.join(tmp, f"solo{channel}.xm")
            with open(solo_path, "wb") as f:
                f.write(solo_module(instruments, patterns, orders, channel))
            solo = render(dod_xm, solo_path, os.path.join(tmp, f"solo{channel}.wav"), seconds)
            print(f"  channel {channel} {names[channel]:7s} peak left {dbfs(np.max(np.abs(solo[:, 0]))):6.1f}"
                  f" right {dbfs(np.max(np.abs(solo[:, 1]))):6.1f} dBFS,"
                  f" RMS {dbfs(math.sqrt(np.mean(solo.mean(axis=1) ** 2))):6.1f} dBFS")
    if clipped > 5 * len(pcm) / XmMixRate / 60:
        faults.append(f"the tune clips: {clipped} samples")
    if abs(np.mean(pcm)) > 64:
        faults.append(f"the tune has a DC offset of {np.mean(pcm):.0f}")
    if faults:
        raise SystemExit("; ".join(faults))


# ---------------------------------------------------------------- main


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("-o", "--output", default=os.path.join(here, "..", "tune.xm"))
    parser.add_argument("--check", metavar="DOD_XM", help="load and render the result with this dod-xm")
    parser.add_argument("--expect", metavar="XM", help="write nothing; fail unless this file holds exactly "
                        "the module the script makes")
    args = parser.parse_args()

    instruments = make_instruments()
    patterns, orders = make_patterns()
    blob = write_module(instruments, patterns, orders, RestartPosition)
    verify(blob, instruments, patterns, orders, RestartPosition)
    check_coverage(patterns, orders)
    if args.expect:
        with open(args.expect, "rb") as f:
            if f.read() != blob:
                raise SystemExit(f"{args.expect} is not the module this script makes: run assets/make/make_tune.py")
        return
    with open(args.output, "wb") as f:
        f.write(blob)
    _, total = song_timeline(patterns, orders, RestartPosition)
    print(f"{args.output}: {len(blob)} bytes, {len(patterns)} patterns, {len(instruments)} instruments, "
          f"{len(orders)} orders, {total:.1f} s to the loop")
    if args.check:
        check_with_player(args.check, args.output, instruments, patterns, orders)


if __name__ == "__main__":
    main()
