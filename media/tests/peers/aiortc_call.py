#!/usr/bin/python3
"""An independent WebRTC call peer for the call session's interop tests (aiortc).

Voice and the screen share's control channel "veska.screen.v1" (ordered, not
pre-negotiated, binary messages). JSON lines on stdin and stdout:
  in  {"offer": true}   -> out {"sdp": offer} (with the channel, opened by us); then in {"sdp": answer}
  in  {"sdp": offer}    -> out {"sdp": answer} (the channel is opened by the other side)
  in  {"stop": true}    -> out {"frames": n, "samples": n, "zero_crossings": n, "messages": ["01", ...],
                                 "video_frames": n, "psnr": dB}, then {"pcm": base64 of the newest 16-bit samples}
With "video": true beside the first "sdp" it also sends the test picture as H.264 (640 x 360, 15 frames a
second) and reports how many video frames it decoded and the PSNR of the last against the test picture.
It sends a 660 Hz Opus tone and, once the channel is open, the messages
[1], [5, 3] and [4, 1, 2, 0, 3]; it reports the binary messages it received
as hexadecimal strings.
"""

import asyncio
import fractions
import math
import time

# First: it keeps aioice on loopback before aiortc is loaded.
from aiortc_common import Heard, Tone, listen, pcm_text, read_line, send
from aiortc import MediaStreamTrack, RTCPeerConnection, RTCSessionDescription
from aiortc.codecs import h264
import numpy
from av import VideoFrame

# This aiortc's H.264 encoder drops the key frame its sender asks for on a
# picture loss request, so a receiver that lost a frame would wait for the
# encoder's own next key frame (250 frames on). A fresh encoder starts on one.
_encode_frame = h264.H264Encoder._encode_frame


def _encode_frame_keyed(self, frame, force_keyframe):
    if force_keyframe:
        self.codec = None
        self.buffer_data = b""
        self.buffer_pts = None
    return _encode_frame(self, frame, force_keyframe)


h264.H264Encoder._encode_frame = _encode_frame_keyed

WIDTH = 640
HEIGHT = 360

LABEL = "veska.screen.v1"
OUR_MESSAGES = [bytes([1]), bytes([5, 3]), bytes([4, 1, 2, 0, 3])]


def test_picture():
    """The picture both sides send: red grows to the right, green downwards."""
    x = numpy.arange(WIDTH, dtype=numpy.uint32) * 255 // WIDTH
    y = numpy.arange(HEIGHT, dtype=numpy.uint32) * 255 // HEIGHT
    picture = numpy.empty((HEIGHT, WIDTH, 3), dtype=numpy.uint8)
    picture[:, :, 0] = x[numpy.newaxis, :]
    picture[:, :, 1] = y[:, numpy.newaxis]
    picture[:, :, 2] = 128
    return picture


class Picture(MediaStreamTrack):
    kind = "video"

    def __init__(self):
        super().__init__()
        self.index = 0
        self.start = None
        self.picture = test_picture()

    async def recv(self):
        if self.start is None:
            self.start = time.monotonic()
        wait = self.start + self.index / 15 - time.monotonic()
        if wait > 0:
            await asyncio.sleep(wait)
        frame = VideoFrame.from_ndarray(self.picture, format="rgb24")
        frame.pts = self.index * 6000
        frame.time_base = fractions.Fraction(1, 90000)
        self.index += 1
        return frame


async def watch(track, heard):
    expected = test_picture().astype(numpy.float64)
    while True:
        try:
            frame = await track.recv()
        except Exception:
            return
        got = frame.to_ndarray(format="rgb24").astype(numpy.float64)
        if got.shape != expected.shape:
            continue
        mse = float(numpy.mean((got - expected) ** 2))
        heard.video_frames += 1
        heard.psnr = 99.0 if mse == 0 else 10 * math.log10(255 * 255 / mse)


def use_channel(channel, heard):
    @channel.on("message")
    def on_message(message):
        if isinstance(message, bytes):
            heard.messages.append(message.hex())

    def greet():
        for message in OUR_MESSAGES:
            channel.send(message)

    if channel.readyState == "open":
        greet()
    else:
        channel.on("open", greet)


async def main():
    pc = RTCPeerConnection()
    heard = Heard()
    tasks = []

    heard.video_frames = 0
    heard.psnr = 0.0

    @pc.on("track")
    def on_track(track):
        if track.kind == "audio" and not tasks:
            tasks.append(asyncio.ensure_future(listen(track, heard)))
        elif track.kind == "video":
            tasks.append(asyncio.ensure_future(watch(track, heard)))

    @pc.on("datachannel")
    def on_datachannel(channel):
        if channel.label == LABEL:
            use_channel(channel, heard)

    pc.addTrack(Tone(660))
    first = await read_line()
    if first.get("video"):
        pc.addTrack(Picture())
    if first.get("offer"):
        use_channel(pc.createDataChannel(LABEL, ordered=True), heard)
        await pc.setLocalDescription(await pc.createOffer())
        send({"sdp": pc.localDescription.sdp})
        answer = await read_line()
        await pc.setRemoteDescription(RTCSessionDescription(sdp=answer["sdp"], type="answer"))
    else:
        await pc.setRemoteDescription(RTCSessionDescription(sdp=first["sdp"], type="offer"))
        await pc.setLocalDescription(await pc.createAnswer())
        send({"sdp": pc.localDescription.sdp})
    while True:
        message = await read_line()
        if message.get("stop"):
            break
    send({"frames": heard.frames, "samples": heard.samples, "zero_crossings": heard.zero_crossings,
          "messages": heard.messages, "video_frames": heard.video_frames, "psnr": round(heard.psnr, 2)})
    send({"pcm": pcm_text(heard)})
    for task in tasks:
        task.cancel()
    await pc.close()


asyncio.run(main())
