#!/usr/bin/python3
"""An independent WebRTC voice peer for the stack's interop tests (aiortc).

JSON lines on stdin and stdout:
  in  {"offer": true}                      -> out {"sdp": offer}; then in {"sdp": answer}
  in  {"sdp": offer}                       -> out {"sdp": answer}
  in  {"stop": true}                       -> out {"frames": n, "samples": n, "zero_crossings": n}
                                            then {"pcm": base64 of the newest 16-bit samples}
A first line may carry "turn": {"url", "username", "credential"}: the TURN server it gathers through.
It sends a 660 Hz Opus tone and counts what it decodes of the tone it hears.
"""

import asyncio

# First: it keeps aioice on loopback before aiortc is loaded.
from aiortc_common import Heard, Tone, listen, pcm_text, read_line, send
from aiortc import RTCConfiguration, RTCIceServer, RTCPeerConnection, RTCSessionDescription


async def main():
    first = await read_line()
    turn = first.get("turn")
    if turn:
        server = RTCIceServer(urls=turn["url"], username=turn["username"], credential=turn["credential"])
        pc = RTCPeerConnection(RTCConfiguration(iceServers=[server]))
    else:
        pc = RTCPeerConnection()
    heard = Heard()
    tasks = []

    @pc.on("track")
    def on_track(track):
        tasks.append(asyncio.ensure_future(listen(track, heard)))

    pc.addTrack(Tone(660))
    if first.get("offer"):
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
    send({"frames": heard.frames, "samples": heard.samples, "zero_crossings": heard.zero_crossings})
    send({"pcm": pcm_text(heard)})
    for task in tasks:
        task.cancel()
    await pc.close()


asyncio.run(main())
