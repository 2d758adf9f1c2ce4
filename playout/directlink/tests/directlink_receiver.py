#!/usr/bin/python3
"""A direct-link receiver written only with Python's standard library and the D-Bus tools.

It finds the server through dbus-monitor (asking with dbus-send), listens on its own message
port, connects with dbus-send, and for every frame prints one JSON line: the message's numbers,
the md5 of the picture (mapped from the attached memfd), the md5 of the frame's audio block and
the frame's caption record in hex.

usage: directlink_receiver.py PORT_NAME SERVER_NAME FRAMES [--hash-before-reply]

With --hash-before-reply it replies only once the frame is hashed: for a sender whose pictures
come from a pool and are written again once every holder let go.
"""
import hashlib
import json
import mmap
import os
import plistlib
import select
import socket
import struct
import subprocess
import sys
import time

PATH = "/com/quillonmedia/DistributedNotificationCenter"
INTERFACE = "com.quillonmedia.DistributedNotificationCenter"
NO_CAPTIONS = 2**64 - 1


def post(name, obj, user_info=None):
    info = plistlib.dumps(user_info, fmt=plistlib.FMT_XML).decode() if user_info else ""
    subprocess.run(["dbus-send", "--session", "--type=signal", PATH, INTERFACE + ".Notification",
                    "string:" + name, "string:" + obj, "string:" + info], check=True)


def find_server(server, timeout=30.0):
    """The server information of the first announcement of `server` that dbus-monitor shows."""
    monitor = subprocess.Popen(["dbus-monitor", "--session", "type='signal',interface='%s'" % INTERFACE],
                               stdout=subprocess.PIPE)
    deadline = time.monotonic() + timeout
    # The monitor prints its own name's signals once it listens: ask after those. A monitor slow to
    # start (a loaded machine) may still miss the answer to the first request, and nothing would
    # announce the server again, so the request is repeated until an announcement shows.
    select.select([monitor.stdout], [], [], max(0.0, deadline - time.monotonic()))
    post("com.quillonmedia.postServerAnnouncement", "")
    asked = time.monotonic()
    args, current, pending = [], None, []
    fd = monitor.stdout.fileno()
    buffered = b""
    try:
        while time.monotonic() < deadline:
            if not pending:
                if time.monotonic() - asked >= 1.0:
                    post("com.quillonmedia.postServerAnnouncement", "")
                    asked = time.monotonic()
                ready, _, _ = select.select([fd], [], [], 0.2)
                if not ready:
                    continue
                data = os.read(fd, 65536)
                if not data:
                    break
                buffered += data
                *lines, buffered = buffered.split(b"\n")
                pending = [l.decode() + "\n" for l in lines]
                continue
            line = pending.pop(0)
            if current is None:
                stripped = line.strip()
                if stripped.startswith("signal ") and "member=Notification" in stripped:
                    args = []
                    continue
                if not stripped.startswith('string "'):
                    continue
                current = line.split('string "', 1)[1]
            else:
                current += line
            if current.rstrip("\n").endswith('"'):
                args.append(current.rstrip("\n")[:-1])
                current = None
                if len(args) == 3 and args[0] == "com.quillonmedia.serverAnnouncement" and args[1] == server:
                    return plistlib.loads(args[2].encode())
        raise SystemExit("no announcement of %r" % server)
    finally:
        monitor.kill()
        monitor.wait()


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data


def main():
    port_name, server, frames = sys.argv[1], sys.argv[2], int(sys.argv[3])
    hash_first = "--hash-before-reply" in sys.argv[4:]
    info = find_server(server)
    runtime = os.environ["XDG_RUNTIME_DIR"]
    folder = os.path.join(runtime, "com.quillonmedia.messageports")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    path = os.path.join(folder, port_name)
    if os.path.exists(path):
        os.unlink(path)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(1)
    post("com.quillonmedia.startSending", port_name, {"serverName": server})
    # Hang guards only: the sender may pause between frames for as long as its owner likes.
    listener.settimeout(30)
    conn, _ = listener.accept()
    conn.settimeout(60)

    frame_bytes = info["numberOfAudioChannels"] * info["bitsPerAudioChannel"] // 8
    with open(info["mappedMemoryPath"], "rb") as f:
        audio = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)
    with open(info["ccMappedMemoryPath"], "rb") as f:
        captions = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)
    out = sys.stdout
    for _ in range(frames):
        first, fds, _, _ = socket.recv_fds(conn, 20, 4)
        if not first:
            break
        header = first + (recv_exact(conn, 20 - len(first)) or b"")
        magic, kind, seq, msgid, length = struct.unpack("<4sIIiI", header)
        payload = recv_exact(conn, length) if length else b""
        d = plistlib.loads(payload)
        picture = mmap.mmap(fds[0], 0, prot=mmap.PROT_READ)
        for fd in fds:
            os.close(fd)
        block = audio[d["offset"]: d["offset"] + d["samples"] * frame_bytes]
        record = ""
        if d["ccOffset"] != NO_CAPTIONS:
            size = struct.unpack(">I", captions[d["ccOffset"]: d["ccOffset"] + 4])[0] & 0xFFFF
            record = captions[d["ccOffset"]: d["ccOffset"] + size].hex()
        # Our own mapping keeps the picture's memory: unless its sender reuses pictures, reply now
        # and hash while the server goes on.
        if not hash_first:
            conn.sendall(struct.pack("<4sIIiI", b"QLMP", 2, seq, msgid, 0))
        row = d["width"] * 2  # '2vuy'
        md5 = hashlib.md5()
        if d["bytesPerRow"] == row:
            md5.update(memoryview(picture)[: row * d["height"]])
        else:
            for y in range(d["height"]):
                md5.update(memoryview(picture)[y * d["bytesPerRow"]: y * d["bytesPerRow"] + row])
        picture.close()
        if hash_first:
            conn.sendall(struct.pack("<4sIIiI", b"QLMP", 2, seq, msgid, 0))
        line = {k: d[k] for k in ("number", "offset", "samples", "ccOffset", "vpts", "apts", "timecode")}
        line.update(magic=magic.decode(), kind=kind, msgid=msgid, picture=md5.hexdigest(),
                    audio=hashlib.md5(block).hexdigest(), cc=record)
        out.write(json.dumps(line) + "\n")
        out.flush()
    conn.close()
    os.unlink(path)


if __name__ == "__main__":
    main()
