#!/usr/bin/env python3
"""Writes the completion chime the AI page plays when a deliverable is ready: two soft bell tones
(E6 then A6) with a quick attack and an exponential fade, 0.6 s, mono 22.05 kHz, as WAV on stdout.
Encode it with: python3 scripts/make-chime.py | lame --quiet -b 48 - OUT.mp3"""
import io
import math
import struct
import sys
import wave

RATE = 22050


def tone(freq, start, length, total):
    out = [0.0] * total
    first = int(start * RATE)
    for i in range(int(length * RATE)):
        t = i / RATE
        envelope = min(1.0, t / 0.008) * math.exp(-t * 7.0)
        # A bell: the fundamental and a quieter partial a little above its octave.
        out[first + i] = envelope * (math.sin(2 * math.pi * freq * t) + 0.25 * math.sin(2 * math.pi * freq * 2.76 * t))
    return out


total = int(0.6 * RATE)
a = tone(1318.5, 0.0, 0.45, total)
b = tone(1760.0, 0.12, 0.48, total)
samples = [0.32 * (x + y) for x, y in zip(a, b)]
buffer = io.BytesIO()
with wave.open(buffer, 'wb') as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(RATE)
    w.writeframes(b''.join(struct.pack('<h', max(-32767, min(32767, int(s * 32767)))) for s in samples))
sys.stdout.buffer.write(buffer.getvalue())
