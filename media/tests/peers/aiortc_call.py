#!/usr/bin/python3
"""An independent WebRTC call peer for the call session's interop tests (aiortc).

Voice and the screen share's control channel "veska.screen.v1" (ordered, not
pre-negotiated, binary messages). JSON lines on stdin and stdout:
  in  {"offer": true}   -> out {"sdp": offer} (with the channel, opened by us); then in {"sdp": answer}
  in  {"sdp": offer}    -> out {"sdp": answer} (the channel is opened by the other side)
  in  {"stop": true}    -> out {"frames": n, "samples": n, "zero_crossings": n, "messages": ["01", ...]}
It sends a 660 Hz Opus tone and, once the channel is open, the messages
[1], [5, 3] and [4, 1, 2, 0, 3]; it reports the binary messages it received
as hexadecimal strings.
"""

import asyncio

# First: it keeps aioice on loopback before aiortc is loaded.
from aiortc_common import Heard, Tone, listen, read_line, send
from aiortc import RTCPeerConnection, RTCSessionDescription

LABEL = "veska.screen.v1"
OUR_MESSAGES = [bytes([1]), bytes([5, 3]), bytes([4, 1, 2, 0, 3])]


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

    @pc.on("track")
    def on_track(track):
        if track.kind == "audio" and not tasks:
            tasks.append(asyncio.ensure_future(listen(track, heard)))

    @pc.on("datachannel")
    def on_datachannel(channel):
        if channel.label == LABEL:
            use_channel(channel, heard)

    pc.addTrack(Tone(660))
    first = await read_line()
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
          "messages": heard.messages})
    for task in tasks:
        task.cancel()
    await pc.close()


asyncio.run(main())
