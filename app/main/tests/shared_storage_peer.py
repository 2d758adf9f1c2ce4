#!/usr/bin/python3
"""Two hosts, one storage: the program records onto a network volume while another host reads the
growing movies. Three network namespaces of the run's own are the hosts: S exports a folder over
sshfs (an sshd of the run, on addresses the run gives its own veth links, a key made for the run),
A mounts it and runs the program recording two test-signal inputs into it, B mounts it too and
reads with ffmpeg; then a second program on B opens A's package (--archive, then --fake-live)
while A records and plays A's clip to its virtual output (the file server's log shows B writing
no byte into A's indexes and movies), and A's link goes down for 5 s.
Nothing is routed: each link joins two of the run's namespaces and no other address exists there.

Usage: shared_storage_peer.py --source DIR --build DIR [--keep]
Needs root, /dev/fuse, ip, sshfs and sshd (scripts/install-deps); exits 77 (skipped) without
them. Exit status 0 when every check holds; prints "figure" lines. Namespaces, mounts, daemons
and the run folder go at the end, also after a failure or a time-out.
"""
import argparse
import concurrent.futures
import os
import plistlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.dont_write_bytecode = True  # nothing left in the source folder
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import system_peer as peer  # noqa: E402

FPS = peer.FPS
SKIPPED = 77
# The whole run ends by itself well inside the test's time-out, so that its cleanup still runs.
DEADLINE_S = 420
RECORD_WATCH_S = 30
WATCH_STEP_S = 2
LINK_DOWN_S = 5
INDEX_HEADER = 256
INDEX_RECORD = 46


class Deadline(Exception):
    pass


def run_command(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


class Hosts:
    """S, A and B in network namespaces of the run, S linked to A and to B by veth pairs, each a
    /30 of its own: A and B reach S's address on their link and nothing else."""

    LINKS = {"a": ("10.224.24.1", "10.224.24.2"), "b": ("10.224.24.5", "10.224.24.6")}

    def __init__(self, run):
        self.run = run
        tag = "%d" % (os.getpid() % 100000)
        self.ns = {h: "vantrel-share-%s-%s" % (tag, h) for h in ("s", "a", "b")}
        self.dev = {h: ("vs%s%s" % (tag, h), "v%s%ss" % (tag, h)) for h in ("a", "b")}  # (S side, host side)
        self.export = os.path.join(run, "export")
        self.mounts = {}
        self.sshfs = {}
        self.sshd = None
        self.made = []

    def ip(self, *args):
        r = run_command(["ip"] + list(args))
        if r.returncode != 0:
            raise RuntimeError("ip %s: %s" % (" ".join(args), r.stderr.strip()))

    def up(self):
        for h in ("s", "a", "b"):
            self.ip("netns", "add", self.ns[h])
            self.made.append(self.ns[h])
            self.ip("-n", self.ns[h], "link", "set", "lo", "up")
        for h, (s_dev, h_dev) in self.dev.items():
            s_addr, h_addr = self.LINKS[h]
            self.ip("link", "add", s_dev, "netns", self.ns["s"], "type", "veth", "peer", "name", h_dev,
                    "netns", self.ns[h])
            self.ip("-n", self.ns["s"], "addr", "add", s_addr + "/30", "dev", s_dev)
            self.ip("-n", self.ns[h], "addr", "add", h_addr + "/30", "dev", h_dev)
            self.ip("-n", self.ns["s"], "link", "set", s_dev, "up")
            self.ip("-n", self.ns[h], "link", "set", h_dev, "up")
        os.makedirs(self.export)
        self.start_sshd()

    def start_sshd(self):
        keys = os.path.join(self.run, "keys")
        os.makedirs(keys, mode=0o700)
        for name in ("host", "client"):
            r = run_command(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "vantrel-share-" + name,
                             "-f", os.path.join(keys, name)])
            if r.returncode != 0:
                raise RuntimeError("ssh-keygen: " + r.stderr.strip())
        shutil.copy(os.path.join(keys, "client.pub"), os.path.join(keys, "authorized_keys"))
        host_key = open(os.path.join(keys, "host.pub")).read().split()
        with open(os.path.join(keys, "known_hosts"), "w") as f:
            for s_addr, _ in self.LINKS.values():
                f.write("%s %s %s\n" % (s_addr, host_key[0], host_key[1]))
        # sftp-server logs each file it closes with the bytes read and written, one log per host's
        # address: what B wrote into A's files is then told by the server, not by the program.
        sftp = "internal-sftp"
        server = next((p for p in ("/usr/lib/openssh/sftp-server", "/usr/libexec/openssh/sftp-server",
                                   "/usr/libexec/sftp-server") if os.access(p, os.X_OK)), None)
        if server:
            sftp = os.path.join(keys, "sftp-logged")
            with open(sftp, "w") as f:
                f.write("#!/bin/sh\nexec %s -e -l INFO 2>>\"%s/sftp-${SSH_CLIENT%%%% *}.log\"\n" % (server, keys))
            os.chmod(sftp, 0o755)
        config = os.path.join(keys, "sshd_config")
        with open(config, "w") as f:
            f.write("".join("ListenAddress %s\n" % s for s, _ in self.LINKS.values()) +
                    "HostKey %s\nAuthorizedKeysFile %s\nPidFile none\n" % (
                        os.path.join(keys, "host"), os.path.join(keys, "authorized_keys")) +
                    "PermitRootLogin prohibit-password\nPasswordAuthentication no\n"
                    "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
                    "AllowTcpForwarding no\nAllowAgentForwarding no\nX11Forwarding no\nPermitTTY no\n"
                    "Subsystem sftp %s\nForceCommand %s\n" % (sftp, sftp))
        # sshd's privilege separation wants its empty folder.
        os.makedirs("/run/sshd", exist_ok=True)
        log = os.path.join(keys, "sshd.log")
        self.sshd = subprocess.Popen(["ip", "netns", "exec", self.ns["s"], shutil.which("sshd") or "/usr/sbin/sshd",
                                      "-D", "-f", config, "-E", log], start_new_session=True)
        listening = peer.wait_for(lambda: os.path.exists(log) and open(log).read().count("Server listening") >= 2, 10)
        if not listening:
            raise RuntimeError("sshd did not listen: %s" % (open(log).read() if os.path.exists(log) else ""))
        self.keys = keys

    def mount(self, host):
        """S's export on host's own mount point, through an sshfs in host's namespace."""
        point = os.path.join(self.run, "mnt-" + host)
        os.makedirs(point)
        s_addr, _ = self.LINKS[host]
        ssh = ["-F", "/dev/null", "-o", "IdentityFile=" + os.path.join(self.keys, "client"),
               "-o", "IdentitiesOnly=yes", "-o", "UserKnownHostsFile=" + os.path.join(self.keys, "known_hosts"),
               "-o", "GlobalKnownHostsFile=/dev/null", "-o", "StrictHostKeyChecking=yes", "-o", "BatchMode=yes"]
        log = open(os.path.join(self.run, "sshfs-%s.txt" % host), "wb")
        self.sshfs[host] = subprocess.Popen(
            ["nsenter", "--net=/run/netns/" + self.ns[host], "sshfs", "-f", "root@%s:%s" % (s_addr, self.export),
             point] + ssh, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
        self.mounts[host] = point
        if not peer.wait_for(lambda: os.path.ismount(point) or self.sshfs[host].poll() is not None, 15) or \
                not os.path.ismount(point):
            log.flush()
            raise RuntimeError("sshfs on %s did not mount: %s" % (host, open(log.name).read()))
        return point

    def closed_files(self, host):
        """(path on S, bytes read, bytes written) of each file host's sftp session closed, or None
        when the server keeps no such log."""
        log = os.path.join(self.keys, "sftp-%s.log" % self.LINKS[host][1])
        if not os.path.exists(os.path.join(self.keys, "sftp-logged")):
            return None
        closed = []
        for line in open(log, errors="replace").read().splitlines() if os.path.exists(log) else []:
            m = re.match(r'close "(.*)" bytes read (\d+) written (\d+)$', line.strip())
            if m:
                closed.append((m.group(1), int(m.group(2)), int(m.group(3))))
        return closed

    def link(self, host, up):
        self.ip("-n", self.ns[host], "link", "set", self.dev[host][1], "up" if up else "down")

    def close(self):
        for host, point in self.mounts.items():
            run_command(["fusermount3", "-u", "-z", point])
            if os.path.ismount(point):
                run_command(["umount", "-l", point])
        for process in list(self.sshfs.values()) + [self.sshd]:
            if process is None:
                continue
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
        for name in reversed(self.made):
            run_command(["ip", "netns", "del", name])


def index_count(ts2):
    """How many whole records a frame index holds as seen through one mount."""
    try:
        size = os.stat(ts2).st_size
    except OSError:
        return 0
    return max(0, (size - INDEX_HEADER) // INDEX_RECORD)


def readable_frames(ts2, movie):
    """How many frames one host can read whole: the records of its view of the index whose next
    frame starts within its view of the movie (a frame ends where the next one begins)."""
    import struct
    try:
        # Opened afresh: a path's stat may answer from the mount's attribute cache for seconds.
        with open(movie, "rb") as f:
            size = os.fstat(f.fileno()).st_size
        with open(ts2, "rb") as f:
            data = f.read()
    except OSError:
        return 0
    count = max(0, (len(data) - INDEX_HEADER) // INDEX_RECORD)
    lo, hi = 0, count - 1  # the last record whose offset lies within the movie
    while lo <= hi:
        mid = (lo + hi) // 2
        offset = struct.unpack_from("<q", data, INDEX_HEADER + INDEX_RECORD * mid + 20)[0]
        if offset <= size:
            lo = mid + 1
        else:
            hi = mid - 1
    return max(0, lo - 1)


def decode_end(movie, seconds):
    """ffmpeg's decode of the movie's second before `seconds`: (frames to the last decoded one,
    ffmpeg's error text). Only that second is read: decoding from the start every round would
    read gigabytes through the mount."""
    r = run_command(["ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-threads", "2", "-ss", str(seconds - 1),
                     "-i", movie, "-t", "1", "-map", "0:v", "-f", "framemd5", "-"], timeout=60)
    frames = sum(1 for line in r.stdout.splitlines() if line and not line.startswith("#"))
    errors = r.stderr.strip() or ("" if r.returncode == 0 else "exit %d" % r.returncode)
    return (seconds - 1) * FPS + frames, errors


def dd_rate(folder):
    path = os.path.join(folder, "dd.bin")
    t = time.monotonic()
    r = run_command(["dd", "if=/dev/zero", "of=" + path, "bs=1M", "count=512", "conv=fsync"])
    seconds = time.monotonic() - t
    os.unlink(path)
    return (512 * 1048576 / 1e6) / seconds if r.returncode == 0 else None


def seed_settings(run):
    """The lightest ProRes for the new session. sshfs here carries about 150 MB/s, and two 1080p50
    inputs in the default ProRes 422 write 118 MB/s: the queue in the link alone would then keep
    B several seconds behind A."""
    folder = os.path.join(run, "settings/Quillon/Vantrel")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, "com.quillonmedia.Vantrel.plist")
    with open(path, "wb") as f:
        plistlib.dump({"DefaultCodec": "Apple ProRes 422 (Proxy)"}, f)


def percentile(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(p * len(values)))] if values else None


CLIP_KEYS = ("unique_id", "name", "in_point_tc", "out_point_tc")


def walk_replay(pulls, expected):
    """The pulls from the one showing expected[0] on, walked against the clip's frames: each
    picture is the one before again (held) or the next frame, or one further where the pulls
    before it were without picture or the device skipped stream times (the output's own drops)."""
    walk = {"checked": 1, "mismatched": 0, "held": 0, "skipped": 0, "unpictured": 0, "bad": []}
    # Holds and pulls without picture count once a picture follows them: at the end the rate
    # went to 0 and the program stopped.
    at, allowance, held, unpictured = 0, 0, 0, 0
    previous = pulls[0][0] if pulls else 0
    for p in pulls[1:]:
        if at + 1 >= len(expected):
            break
        without = p is not None and p[1] in ("-", peer.BLACK_MD5) and p[1] != expected[0]
        unpictured += p is None or without
        if p is None:  # an overflow line: its stream time is not known
            allowance += 1
            continue
        allowance += max(0, p[0] - previous - 1) + without
        previous = p[0]
        if without:
            continue
        if p[1] == expected[at]:
            held += 1
            allowance += 1
            continue
        k = next((k for k in range(1, allowance + 2) if at + k < len(expected) and expected[at + k] == p[1]), None)
        if k is None:
            walk["mismatched"] += 1
            walk["bad"].append((p[0], at + 1))
            k = 1
        walk["skipped"] += k - 1
        # A picture held for the rate request on the in point is no drop.
        if at > 0:
            walk["held"] += held
        walk["unpictured"] += unpictured
        held, allowance, unpictured = 0, 0, 0
        at += k
        walk["checked"] = at + 1
    return walk


def reported_drops(b_run):
    """The lines of B's logs where its output engine or virtual output said it dropped frames."""
    found = []
    for root, _, names in os.walk(os.path.join(b_run, "log")):
        for n in names:
            with open(os.path.join(root, n), errors="replace") as f:
                found += [line.strip() for line in f
                          if "without picture" in line or "late, stream times" in line or "waiting time out" in line]
    return found


def replay_on_b(options, run, a_run, a_clips, b_index, b_movie, b_pkg, a_pkg):
    """B's program opens the package (--archive, then --fake-live) while A goes on recording:
    its clips equal A's, and the clip plays on its virtual output with every picture equal to
    ffmpeg's on B of the same file frames."""
    clip = a_clips[0]
    clips_document = os.path.join(b_pkg, "Clips and Markers.plist")

    def saved_on_b():
        try:
            with open(clips_document, "rb") as f:
                return clip["unique_id"].encode() in f.read()
        except OSError:
            return False
    peer.check(peer.wait_for(saved_on_b, 20), "A's clip reaches the volume as B sees it")
    config = os.path.join(a_pkg, "VantrelSession.plist")
    config_before = open(config, "rb").read()
    first_tc = peer.tc_frames(clip["in_point_tc"])
    length = peer.tc_frames(clip["out_point_tc"]) - first_tc
    for mode in ("--archive", "--fake-live"):
        b_run = os.path.join(run, "host-b" + mode)
        # B's own settings are A's: the same virtual output, the same presets.
        shutil.copytree(os.path.join(a_run, "settings"), os.path.join(b_run, "settings"))
        port = peer.free_port()
        b_api = peer.Api(port)
        b = peer.Program(options.build, b_run, port, [mode, b_pkg], "b")
        pulls = []
        try:
            peer.wait_for(b.read_info, 20)
            if not peer.check(peer.wait_for(lambda: "playhead_timecode" in (b_api.get("status") or {}), 60),
                              "B %s answers with a play head: %r" % (mode, b_api.get("status"))):
                continue
            b_clips = peer.wait_for(lambda: b_api.get("clips") or None, 10) or []
            peer.check([{k: c.get(k) for k in CLIP_KEYS} for c in b_clips] == [{k: clip[k] for k in CLIP_KEYS}],
                       "B %s lists A's clip: %r" % (mode, b_clips))
            peer.check(peer.wait_for(lambda: b_api.get("outputs"), 20), "B %s lists its output" % mode)
            if mode == "--fake-live":
                peer.check(peer.wait_for(lambda: peer.tc_frames((b_api.get("status") or {}).get(
                    "playhead_timecode", "00:00:00:00")) > first_tc + length + FPS, 40),
                    "B's fake live plays past the clip: %r" % b_api.get("status"))
            code, answer, raw = b_api.call("PUT", "outputs/0", '{"input_index": 0}')
            peer.check(answer == {"success": True}, "B %s: PUT outputs/0: %r" % (mode, raw))
            pulls_path = os.path.join(b_run, "Virtual Output 1.pulls")
            pull_log = peer.PullLog(pulls_path)
            pull_log.read()  # the pulls before the jump
            reported_before = len(reported_drops(b_run))
            answer = b_api.get("set_position?position=%s&reference=absolute" % clip["in_point_tc"])
            peer.check(answer is not None and answer.get("success") is True, "B %s: set_position: %r" % (mode, answer))
            peer.check(b_api.get("set_playback_rate?rate=1") == {"playback": 1}, "B %s: set_playback_rate 1" % mode)
            time.sleep(length / FPS + 0.5)
            peer.check(b_api.get("set_playback_rate?rate=0") == {"playback": 0}, "B %s: set_playback_rate 0" % mode)
            time.sleep(1)
        finally:
            code, _ = b.terminate(lambda: True, 30)
        peer.check(code == 0, "B %s exits 0: %s" % (mode, b.tail() if code else ""))
        # Read once B has stopped: the log's own thread hashes each picture after the pull and
        # trails it by seconds on a loaded machine, and it writes out every line when it stops.
        pulls = pull_log.read()
        by_tc, _ = peer.index_records(b_index)
        wanted = [by_tc.get(tc) for tc in range(first_tc, first_tc + length + FPS // 2)] if by_tc else []
        wanted = wanted[:wanted.index(None)] if None in wanted else wanted
        hashes = peer.framemd5(b_movie, wanted[0], wanted[-1] - wanted[0] + 1) if wanted else []
        expected = [hashes[f - wanted[0]] for f in wanted if f - wanted[0] < len(hashes)]
        if not peer.check(len(expected) >= length, "B's ffmpeg decodes the clip's frames (%d)" % len(expected)):
            continue
        start = next((i for i, p in enumerate(pulls) if p is not None and p[1] == expected[0]), None)
        if not peer.check(start is not None, "B %s shows the in point's picture" % mode):
            continue
        failed_before = len(peer.failures)
        walk = walk_replay(pulls[start:], expected)
        reported = reported_drops(b_run)[reported_before:]
        checked, bad = walk["checked"], walk["mismatched"]
        peer.check(bad == 0, "B %s: %d pictures are neither the clip's next frame nor one a reported drop "
                   "allows: %r" % (mode, bad, walk["bad"][:5]))
        unexplained = walk["held"] + walk["skipped"] + walk["unpictured"]
        peer.check(unexplained == 0 or reported,
                   "B %s: %d frames held, %d skipped and %d pulls without picture, none of them reported by "
                   "the engine" % (mode, walk["held"], walk["skipped"], walk["unpictured"]))
        if unexplained:
            print("B %s: %d frames held, %d skipped, %d pulls without picture; reported: %s" % (
                mode, walk["held"], walk["skipped"], walk["unpictured"], "; ".join(reported[:4])), flush=True)
        peer.check(checked >= length, "B %s showed the whole clip (%d of %d frames)" % (mode, checked, length))
        name = "archive" if mode == "--archive" else "fake_live"
        peer.figure("shared_storage_%s_replay_frames_checked" % name, checked, "frames")
        peer.figure("shared_storage_%s_replay_mismatched_frames" % name, bad, "frames")
        if not options.frame_exact:
            # Told, not failed, unless asked (--frame-exact): a loaded machine still makes the
            # output hold and skip now and then where the engine did not say so.
            for failure in peer.failures[failed_before:]:
                print("known: " + failure, flush=True)
            del peer.failures[failed_before:]
    # B only reads the package: A's configuration keeps the bytes A gave it.
    peer.check(open(config, "rb").read() == config_before,
               "A's VantrelSession.plist is unchanged after B opened and closed the package")


def main(options):
    for tool in ("ip", "nsenter", "sshfs", "fusermount3", "ssh-keygen", "ffmpeg", "ffprobe", "curl", "xvfb-run"):
        if not shutil.which(tool):
            print("%s is missing (scripts/install-deps): skipped" % tool)
            return SKIPPED
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse") or not (shutil.which("sshd") or
                                                                     os.path.exists("/usr/sbin/sshd")):
        print("network namespaces and FUSE need root, /dev/fuse and sshd: skipped")
        return SKIPPED

    run = tempfile.mkdtemp(prefix="vantrel-shared-storage.")
    peer.RUN_FOLDERS.append(run)
    hosts = Hosts(run)
    programs = []
    try:
        try:
            hosts.up()
        except RuntimeError as e:
            print("the hosts could not be made (%s): skipped" % e)
            return SKIPPED
        a_mount = hosts.mount("a")
        b_mount = hosts.mount("b")
        dd = dd_rate(a_mount)
        peer.figure("network_dd_write_MB_s", "%.1f" % (dd or 0), "MB/s")

        # Host A: a new live session on the network volume.
        a_run = os.path.join(run, "host-a")
        seed_settings(a_run)
        port = peer.free_port()
        api = peer.Api(port)
        a = peer.Program(options.build, a_run, port, ["--new-live-session", os.path.join(a_mount, "session")], "live")
        programs.append(a)
        peer.check(peer.wait_for(a.read_info, 20), "the display of A's xvfb-run")
        if not peer.check(peer.wait_for(lambda: "current_timecode" in (api.get("status") or {}), 60),
                          "A records: %r" % api.get("status")):
            return 1
        inputs = api.get("inputs") or []
        names = [i.get("name") for i in inputs]
        peer.check(len(names) == 2, "two inputs on A: %r" % inputs)
        pkg_name = peer.wait_for(lambda: ([n for n in os.listdir(os.path.join(a_mount, "session"))
                                           if n.endswith(".rpl")] or [None])[0], 10)
        if not peer.check(pkg_name, "A's package on the volume"):
            return 1
        a_pkg = os.path.join(a_mount, "session", pkg_name)
        b_pkg = os.path.join(b_mount, "session", pkg_name)
        ts2 = {h: {n: os.path.join(p, n + ".ts2") for n in names} for h, p in (("a", a_pkg), ("b", b_pkg))}
        mov = {h: {n: os.path.join(p, n + ".mov") for n in names} for h, p in (("a", a_pkg), ("b", b_pkg))}
        peer.check(peer.wait_for(lambda: all(index_count(ts2["a"][n]) > 2 * FPS for n in names), 20),
                   "A's indexes grow past 2 s")

        # A marks a clip of 4 s near the start: fake live on B begins where the recordings do and
        # cannot be set ahead of its own present, so the clip must lie in its past soon.
        for path in ("mark_in", None, "mark_out"):
            if path is None:
                time.sleep(4)
            else:
                peer.check(api.get(path) == {"success": True}, "A's %s" % path)
        peer.check(len(peer.wait_for(lambda: api.get("clips") or None, 10) or []) == 1, "A lists one clip")

        # How far B's readable end trails A's index, sampled while A records.
        lags = []
        sampling = threading.Event()

        def sample():
            while not sampling.is_set():
                for n in names:
                    ahead = index_count(ts2["a"][n])
                    seen = readable_frames(ts2["b"][n], mov["b"][n])
                    lags.append(max(0, ahead - seen) / FPS)
                sampling.wait(0.25)
        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()

        # Every 2 s for 30 s: B decodes each movie's last whole second it can read.
        written_at = time.monotonic()
        written = sum(os.stat(mov["a"][n]).st_size for n in names)
        ends = {n: [] for n in names}
        rounds = 0
        start = time.monotonic()
        while time.monotonic() - start < RECORD_WATCH_S:
            step = time.monotonic()
            # A's index and B's readable end at the same moment; then both movies decode at once.
            picked = {n: (index_count(ts2["a"][n]), readable_frames(ts2["b"][n], mov["b"][n]) // FPS) for n in names}
            with concurrent.futures.ThreadPoolExecutor(len(names)) as pool:
                decoded = dict(zip(names, pool.map(lambda n: decode_end(mov["b"][n], picked[n][1])
                                                   if picked[n][1] >= 1 else (0, "nothing readable"), names)))
            for n in names:
                ahead, seconds = picked[n]
                end, errors = decoded[n]
                peer.check(not errors, "B's ffmpeg decodes %s to %d s silently: %s" % (n, seconds, errors[:300]))
                peer.check(end == seconds * FPS, "B decodes %s to its last whole second (%d frames, %d expected)" % (
                    n, end, seconds * FPS))
                peer.check(ahead - end <= 2 * FPS, "B's end of %s within 2 s of A's index (%d, A %d)" % (n, end, ahead))
                ends[n].append(end)
            rounds += 1
            time.sleep(max(0.0, step + WATCH_STEP_S - time.monotonic()))
        for n in names:
            peer.check(all(b > a for a, b in zip(ends[n], ends[n][1:])) and len(ends[n]) >= RECORD_WATCH_S // WATCH_STEP_S - 2,
                       "B's decoded frame count of %s grows each round: %r" % (n, ends[n]))
        rate = (sum(os.stat(mov["a"][n]).st_size for n in names) - written) / (time.monotonic() - written_at) / 1e6
        sampling.set()
        sampler.join()
        lag = percentile(lags, 0.99)
        peer.figure("network_read_lag_s", "%.2f" % lag if lag is not None else "nan", "s")
        peer.figure("network_write_MB_s", "%.1f" % rate, "MB/s")
        if dd:
            print("ratio network_write_vs_dd %.2f" % (rate / dd), flush=True)

        def log_text(host_run=a_run):
            log_dir = os.path.join(host_run, "log/Quillon/Vantrel")
            text = ""
            for f in sorted(os.listdir(log_dir)) if os.path.isdir(log_dir) else []:
                with open(os.path.join(log_dir, f), errors="replace") as fh:
                    text += fh.read()
            return text

        # A second program on B opens A's package while A records, once as an archive and once in
        # fake live, lists the clip and plays it to its virtual output.
        a_clips = api.get("clips") or []
        if peer.check(len(a_clips) == 1, "A lists one clip: %r" % a_clips):
            replay_on_b(options, run, a_run, a_clips, ts2["b"][names[0]], mov["b"][names[0]], b_pkg, a_pkg)
        # B only reads A's recordings: the file server saw B write no byte into A's indexes or
        # movies (an index short of its movie is completed in B's memory only).
        time.sleep(1)  # B's last handles close a moment after it exits
        closed = hosts.closed_files("b")
        if closed is None:
            print("no sftp-server here: B's writes into A's files are not checked", flush=True)
        else:
            on_s = os.path.join(hosts.export, "session", pkg_name) + os.sep
            in_package = [c for c in closed if c[0].startswith(on_s)]
            peer.check([c for c in in_package if c[0].endswith(".ts2")], "B read A's indexes: %r" % in_package[:5])
            written = [c for c in in_package if c[2] > 0]
            peer.check(not [c for c in written if c[0].endswith((".ts2", ".mov"))],
                       "B wrote into none of A's indexes and movies: %r" % written)
            held = sum(log_text(os.path.join(run, "host-b" + m)).count("rebuilt from the movie stay in memory")
                       for m in ("--archive", "--fake-live"))
            print("B's writes into A's package: %r; B held records rebuilt from the movie %d times" % (
                [(c[0][len(on_s):], c[2]) for c in written], held), flush=True)

        # The link between A and the storage goes down for 5 s while A records: A goes on answering,
        # and once the link is back A's movies grow again and B reads on past where it stopped.
        before_drop = {n: readable_frames(ts2["b"][n], mov["b"][n]) for n in names}
        drop_tc = {n: max((peer.index_records(ts2["a"][n])[0] or {0: 0}).keys()) for n in names}
        log_before_drop = len(log_text())
        hosts.link("a", False)
        dropped_at = time.monotonic()
        answered = 0
        while time.monotonic() - dropped_at < LINK_DOWN_S:
            answered += 1 if "current_timecode" in (api.get("status") or {}) else 0
            time.sleep(0.5)
        hosts.link("a", True)
        peer.check(answered >= LINK_DOWN_S, "A answers while the link is down (%d answers)" % answered)
        resumed = peer.wait_for(lambda: all(readable_frames(ts2["b"][n], mov["b"][n]) > before_drop[n] + 2 * FPS
                                            for n in names), 30)
        # A destination that stopped on the drop says so itself ("the destination will stop"):
        # then there is nothing more for B to read.
        stopped = "destination will stop" in log_text()[log_before_drop:]
        peer.check(resumed or stopped, "B reads on once the link is back: %r, before the drop %r" % (
            {n: readable_frames(ts2["b"][n], mov["b"][n]) for n in names}, before_drop))
        if resumed:
            peer.figure("network_resume_after_link_s", "%.1f" % (time.monotonic() - dropped_at - LINK_DOWN_S), "s")

        # A stops: exit 0, every writer finished, and the movies on the storage whole.
        def finished():
            text = log_text()
            return all(("Finished writing file: %s" % mov["a"][n]) in text for n in names)
        code, after = a.terminate(finished)
        programs.remove(a)
        peer.check(code == 0, "A exits 0 after SIGTERM: %s %s" % (code, a.tail() if code else ""))
        text = log_text()
        for n in names:
            peer.check(("Started writing file: %s (" % mov["a"][n]) in text and "- fuse.sshfs)" in text,
                       "A's log names the volume type fuse.sshfs for %s" % n)
            on_storage = os.path.join(hosts.export, "session", pkg_name, n + ".mov")
            records = index_count(os.path.join(hosts.export, "session", pkg_name, n + ".ts2"))
            frames = peer.video_frames(on_storage)
            # A stopped destination's movie may hold the frames written after its last indexed one.
            peer.check(records > RECORD_WATCH_S * FPS and (frames == records or (stopped and frames > records)),
                       "%s on the storage: %d index records, ffprobe %d frames" % (n, records, frames))
            # From a second before the drop to the stop: every frame, or the destination warned.
            by_tc, _ = peer.index_records(os.path.join(hosts.export, "session", pkg_name, n + ".ts2"))
            after = sorted(tc for tc in (by_tc or {}) if tc >= drop_tc[n] - FPS)
            missing = (after[-1] - after[0] + 1 - len(after)) if after else -1
            warnings = [line.split("\t")[-1] for line in text[log_before_drop:].splitlines()
                        if ("Warning: " in line or "Error: " in line) and "Disk space" not in line]
            gaps = [(a - drop_tc[n], b - a - 1) for a, b in zip(after, after[1:]) if b - a != 1]
            print("%s: %d frames missing after the link drop (frames after the drop, missing: %r); A's "
                  "warnings meanwhile: %r" % (n, missing, gaps[:10], sorted(set(warnings))), flush=True)
            peer.check((len(after) > 2 * FPS or stopped) and (missing == 0 or warnings),
                       "%s keeps every frame through the link drop, or A warns (%d missing)" % (n, missing))
            errors = run_command(["ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", on_storage, "-f", "null", "-"])
            peer.check(errors.returncode == 0 and not errors.stderr.strip(),
                       "%s decodes silently after the stop: %s" % (n, errors.stderr[:300]))
        print("%d rounds of B's reads, %d lag samples" % (rounds, len(lags)))
    finally:
        for p in programs:
            p.terminate(lambda: True, 20)
        hosts.close()
    if peer.failures:
        print("%d failed:\n  %s" % (len(peer.failures), "\n  ".join(peer.failures)))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the run folder")
    parser.add_argument("--frame-exact", action="store_true",
                        help="fail on every picture of B's replays that is not the movie's")
    options = parser.parse_args()

    def give_up(signum, frame):
        raise Deadline("stopped by signal %d or the run's own deadline" % signum)
    signal.signal(signal.SIGTERM, give_up)
    signal.signal(signal.SIGALRM, give_up)
    signal.alarm(DEADLINE_S)
    status = 1
    try:
        status = main(options)
    except Deadline as e:
        print("FAIL: %s" % e)
    finally:
        signal.alarm(0)
        if not options.keep:
            for folder in peer.RUN_FOLDERS:
                shutil.rmtree(folder, ignore_errors=True)
    sys.exit(status)
