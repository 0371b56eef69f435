#!/usr/bin/python3
"""An independent voice-room media server for the room session's interop test (aiortc).

It answers a room offer with as many media sections as the offer has: the
client's own voice is received, a tone is sent on every receive section
(the first at 440 Hz, the others at 880 Hz), and the data channels
"veska.room.voice.v1" and "veska.room.screen.v1" are opened by this side
too. On every voice channel it knows it sends the slot of the first receive
section ([3, 0, 5, 0]) and a participant's levels ([5, 9, 0, 1, 2, 3, 0]).
JSON lines on stdin and stdout:
  in  {"sdp": offer}  -> out {"sdp": answer}
  in  {"stop": true}  -> out {"frames": n, "samples": n, "zero_crossings": n, "messages": ["04...", ...]}
"""

import asyncio

# First: it keeps aioice on loopback before aiortc is loaded.
from aiortc_common import Heard, Tone, listen, read_line, send
from aiortc import RTCPeerConnection, RTCSessionDescription

VOICE = "veska.room.voice.v1"
SCREEN = "veska.room.screen.v1"
OUR_MESSAGES = [bytes([3, 0, 5, 0]), bytes([5, 9, 0, 1, 2, 3, 0])]


def use_channel(channel, heard):
    @channel.on("message")
    def on_message(message):
        if isinstance(message, bytes):
            heard.messages.append(message.hex())

    def greet():
        if channel.label == VOICE:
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

    @pc.on("track")
    def on_track(track):
        if track.kind == "audio" and not tasks:
            tasks.append(asyncio.ensure_future(listen(track, heard)))

    @pc.on("datachannel")
    def on_datachannel(channel):
        use_channel(channel, heard)

    first = await read_line()
    await pc.setRemoteDescription(RTCSessionDescription(sdp=first["sdp"], type="offer"))
    audio = [t for t in pc.getTransceivers() if t.kind == "audio"]
    # The first audio section is the client's own voice; every other one is
    # a receive slot that this server fills.
    for index, transceiver in enumerate(audio[1:]):
        transceiver.sender.replaceTrack(Tone(440 if index == 0 else 880))
        transceiver.direction = "sendrecv"
    use_channel(pc.createDataChannel(VOICE, ordered=True), heard)
    use_channel(pc.createDataChannel(SCREEN, ordered=True), heard)
    await pc.setLocalDescription(await pc.createAnswer())
    send({"sdp": pc.localDescription.sdp})
    while True:
        message = await read_line()
        if message.get("stop"):
            break
    send({"frames": heard.frames, "samples": heard.samples, "zero_crossings": heard.zero_crossings,
          "messages": heard.messages})
    for task in tasks:
        task.cancel()
    await pc.close()


asyncio.run(main())
