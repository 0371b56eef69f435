"""What the interop tests' aiortc peers share: loopback-only ICE, a tone
track, counting what a received track decodes, and JSON lines on stdin and
stdout."""

import asyncio
import base64
import collections
import fractions
import json
import sys
import time

import aioice.ice

# aioice leaves loopback out of its host candidates; the tests run on
# 127.0.0.1 only, so the peer is given that address itself (test-only).
aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

import numpy  # noqa: E402
from aiortc import MediaStreamTrack  # noqa: E402
from av import AudioFrame  # noqa: E402

RATE = 48000
FRAME = 960


class Tone(MediaStreamTrack):
    kind = "audio"

    def __init__(self, hz):
        super().__init__()
        self.hz = hz
        self.index = 0
        self.start = None

    async def recv(self):
        if self.start is None:
            self.start = time.monotonic()
        wait = self.start + self.index * FRAME / RATE - time.monotonic()
        if wait > 0:
            await asyncio.sleep(wait)
        t = (numpy.arange(FRAME) + self.index * FRAME) / RATE
        samples = (0.1 * numpy.sin(2 * numpy.pi * self.hz * t) * 32767).astype(numpy.int16)
        frame = AudioFrame.from_ndarray(samples.reshape(1, -1), format="s16", layout="mono")
        frame.sample_rate = RATE
        frame.pts = self.index * FRAME
        frame.time_base = fractions.Fraction(1, RATE)
        self.index += 1
        return frame


class Heard:
    def __init__(self):
        self.frames = 0
        self.samples = 0
        self.zero_crossings = 0
        self.last = 0
        self.messages = []
        # The newest ten seconds of what was decoded, for the tests' tone check.
        self.pcm = collections.deque(maxlen=10 * RATE)


async def listen(track, heard):
    while True:
        try:
            frame = await track.recv()
        except Exception:
            return
        data = frame.to_ndarray()
        channels = len(frame.layout.channels)
        mono = data.reshape(-1)[::channels] if data.shape[0] == 1 else data[0]
        heard.frames += 1
        heard.samples += len(mono)
        heard.pcm.extend(mono.astype(numpy.int16).tolist())
        for s in mono.tolist():
            if heard.last <= 0 < s:
                heard.zero_crossings += 1
            heard.last = s


def pcm_text(heard):
    """What was decoded, as base64 of 16-bit little-endian samples."""
    return base64.b64encode(numpy.array(heard.pcm, dtype="<i2").tobytes()).decode("ascii")


def send(message):
    sys.stdout.write(json.dumps(message) + "\n")
    sys.stdout.flush()


async def read_line():
    line = await asyncio.get_running_loop().run_in_executor(None, sys.stdin.readline)
    if not line:
        raise SystemExit(0)
    return json.loads(line)
