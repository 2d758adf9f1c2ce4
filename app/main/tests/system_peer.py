#!/usr/bin/python3
"""The whole program from outside: record two test-signal inputs, mark a clip, replay it to the
virtual output, check every frame the output sent, quit, reopen the package and replay it again.
It talks to the program only as a user's tools do: curl for every request, a python3-websockets
client for the update channel, ffmpeg and ffprobe for the movies, struct for the frame indexes.
Pulls the program's log reports as sent without a picture (a machine too loaded to render in time)
are told apart from faults; a play with such pulls is played again, up to three times.

Usage: system_peer.py --source DIR --build DIR [--keep]
Starts the program under xvfb-run -a as scripts/run does (its own XDG folders, a free port, two
test-signal inputs, the pull log, every outside address empty). Exit status 0 when every check
holds; prints "figure" lines and saves two screenshots under BUILD/screenshots/.
"""
import argparse
import asyncio
import glob
import hashlib
import json
import os
import plistlib
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

FPS = 50
SUBPROTOCOL = "v1.1.main_update.vantrel.quillonmedia.com"
failures = []
RUN_FOLDERS = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return condition


def wait_for(condition, seconds, step=0.1):
    end = time.monotonic() + seconds
    while True:
        value = condition()
        if value or time.monotonic() > end:
            return value
        time.sleep(step)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def figure(name, value, unit):
    print("figure %s %s %s" % (name, value, unit), flush=True)


class Api:
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d/" % port

    def call(self, method, path, body=None):
        """(HTTP status, the answer read by json or None, the answer's bytes)"""
        args = ["curl", "-s", "-m", "20", "-o", "-", "-w", "\n%{http_code}", "-X", method]
        if body is not None:
            args += ["-H", "Content-Type: application/json", "--data-binary", body]
        out = subprocess.run(args + [self.base + path], capture_output=True).stdout
        raw, _, code = out.rpartition(b"\n")
        try:
            answer = json.loads(raw)
        except ValueError:
            answer = None
        return int(code or 0), answer, raw

    def get(self, path):
        return self.call("GET", path)[1]


def tc_frames(text):
    h, m, s, f = (int(x) for x in text.replace(";", ":").split(":"))
    return ((h * 60 + m) * 60 + s) * FPS + f


def framemd5(movie, first=0, count=None):
    """The pictures' MD5s from file frame `first` on (`count` of them, or to the end): a movie
    that another host is still writing is read only where it is needed."""
    seek = ["-ss", "%.6f" % (first / FPS)] if first else []
    limit = ["-frames:v", str(count)] if count is not None else []
    out = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-threads", "1"] + seek +
                         ["-i", movie, "-map", "0:v"] + limit + ["-f", "framemd5", "-pix_fmt", "uyvy422", "-"],
                         capture_output=True, text=True).stdout
    return [line.split(",")[-1].strip() for line in out.splitlines() if line and not line.startswith("#")]


def video_frames(movie):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_frames", "-of", "json", movie], capture_output=True, text=True).stdout
    streams = json.loads(out or "{}").get("streams", [])
    return int(streams[0]["nb_read_frames"]) if streams else -1


def index_records(ts2):
    """{timecode frame number: file frame number} and the record count of a "ts2"."""
    data = open(ts2, "rb").read()
    if len(data) < 256 or (len(data) - 256) % 46:
        return None, 0
    by_tc = {}
    count = (len(data) - 256) // 46
    for i in range(count):
        _, tc, ffn, _, _, _, _, _ = struct.unpack_from("<dIIIqQqH", data, 256 + 46 * i)
        by_tc[tc & 0xFFFFFF] = ffn
    return by_tc, count


class PullLog:
    """The pull log, read on from where the last read stopped while the output's log thread
    appends to it: whole lines only, each once; a line still being written is kept for the next
    read. Lines are (stream time, picture MD5, timecode) or None for an overflow line."""

    def __init__(self, path):
        self.path = path
        self.offset = 0
        self.partial = b""
        self.malformed = []

    def read(self):
        try:
            with open(self.path, "rb") as f:
                f.seek(self.offset)
                data = f.read()
        except OSError:
            return []
        self.offset += len(data)
        whole, _, self.partial = (self.partial + data).rpartition(b"\n")
        out = []
        for line in whole.split(b"\n"):
            fields = line.decode("ascii", "replace").split()
            if not fields:
                continue
            if fields[0] == "overflow":
                out.append(None)
            elif len(fields) == 5 and fields[0].isdigit():
                out.append((int(fields[0]), fields[2], None if fields[4] == "-" else int(fields[4])))
            else:
                self.malformed.append(line)
        return out


def files_digest(folder):
    """Every file under the package with its bytes' SHA-1, movies and indexes left out."""
    found = {}
    for root, _, names in os.walk(folder):
        for n in names:
            if n.endswith((".mov", ".ts2", ".tsf", ".ancd", ".ts")):
                continue
            p = os.path.join(root, n)
            with open(p, "rb") as f:
                found[os.path.relpath(p, folder)] = hashlib.sha1(f.read()).hexdigest()
    return found


class Channel(threading.Thread):
    """The main update channel, held open from the greeting to the end of the run."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.port = port
        self.messages = []
        self.error = None
        self.closed = threading.Event()
        self.greeted = threading.Event()
        self.loop = None
        self.socket = None

    def run(self):
        import websockets
        self.loop = asyncio.new_event_loop()

        async def client():
            try:
                async with websockets.connect("ws://127.0.0.1:%d/" % self.port, subprotocols=[SUBPROTOCOL],
                                              compression=None, open_timeout=10) as ws:
                    self.socket = ws
                    self.protocol = ws.subprotocol
                    async for message in ws:
                        self.messages.append(message)
                        self.greeted.set()
            except Exception as e:  # closed or refused: the checks read it
                self.error = repr(e)
            self.closed.set()

        self.loop.run_until_complete(client())

    def close(self):
        if self.socket is not None and self.loop is not None and not self.closed.is_set():
            asyncio.run_coroutine_threadsafe(self.socket.close(), self.loop)
        self.closed.wait(10)


class Program:
    """The program under xvfb-run -a, as scripts/run starts it, in a run folder of its own."""

    def __init__(self, build, run, port, arguments, name):
        self.run = run
        self.build = build
        settings = os.path.join(run, "settings/Quillon/Vantrel")
        for d in (settings, "log", "data", "cache", "session"):
            os.makedirs(os.path.join(run, d), exist_ok=True)
        path = os.path.join(settings, "com.quillonmedia.Vantrel.plist")
        values = {}
        if os.path.exists(path):
            with open(path, "rb") as f:
                values = plistlib.load(f)
        values.update({"HTTPPortNumber": port, "ReleaseNotesEndpointURL": "", "DownloadsPageURL": "",
                       "InternetConnectivityCheckURL": "", "SkaarhojBluePillDeviceIPAddress": "",
                       # Two 1080p50 inputs write about 120 MB/s: at the default of 5 minutes a
                       # shared machine with 35 GB free would stop the recording at once.
                       "AutoStopThresholdInMinutes": 1.0})
        with open(path, "wb") as f:
            plistlib.dump(values, f)
        os.chmod(path, 0o600)
        env = dict(os.environ, HOME=run, XDG_CONFIG_HOME=os.path.join(run, "settings"),
                   XDG_STATE_HOME=os.path.join(run, "log"), XDG_DATA_HOME=os.path.join(run, "data"),
                   XDG_CACHE_HOME=os.path.join(run, "cache"), VANTREL_PLUGINS_DIR=os.path.join(build, "plugins"),
                   VANTREL_TESTSIGNAL_INPUTS="2", VANTREL_VIRTUAL_OUTPUT_PULL_LOG_DIR=run, QT_QPA_PLATFORM="xcb",
                   DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(run, "no-bus"))
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.info = os.path.join(run, name + ".display")
        self.output = open(os.path.join(run, name + ".txt"), "wb")
        # The shell tells its display and its own pid (the program's, after exec) before it starts.
        script = 'printf "%s\\n%s\\n%s\\n" "$$" "$DISPLAY" "$XAUTHORITY" > "$0"; shift; exec "$@"'
        self.started = time.monotonic()
        self.process = subprocess.Popen(
            ["xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", "/bin/sh", "-c", script, self.info, "-",
             os.path.join(build, "app/main/vantrel")] + arguments,
            env=env, stdout=self.output, stderr=subprocess.STDOUT, start_new_session=True)
        self.pid = self.display = self.xauthority = None

    def read_info(self):
        try:
            lines = open(self.info).read().split("\n")
        except OSError:
            return False
        if len(lines) < 3 or not lines[1]:
            return False
        self.pid, self.display, self.xauthority = int(lines[0]), lines[1], lines[2]
        return True

    def screenshot(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        env = dict(os.environ, DISPLAY=self.display or "", XAUTHORITY=self.xauthority or "")
        r = subprocess.run(["import", "-window", "root", path], env=env, capture_output=True)
        return r.returncode == 0 and os.path.getsize(path) > 0

    def terminate(self, finished, seconds=60):
        """SIGTERM; the exit status and the seconds from `finished()` holding to the exit."""
        finished_at = None
        if self.pid and self.process.poll() is None:
            try:
                os.kill(self.pid, signal.SIGTERM)
            except ProcessLookupError:  # it has gone already: its exit status tells how
                pass
        end = time.monotonic() + seconds
        while self.process.poll() is None and time.monotonic() < end:
            if finished_at is None and finished():
                finished_at = time.monotonic()
            time.sleep(0.05)
        if self.process.poll() is None:
            if self.pid and shutil.which("gdb"):
                stacks = subprocess.run(["gdb", "-p", str(self.pid), "-batch", "-ex", "thread apply all bt"],
                                        capture_output=True, text=True).stdout
                # Whole, in the build folder: gdb lists the newest threads (the engines') first.
                path = os.path.join(self.build, "system-peer-stacks.txt")
                with open(path, "w") as f:
                    f.write(stacks)
                print("the program's threads when it did not quit (all in %s):\n%s" % (path, stacks[:20000]))
            os.killpg(self.process.pid, signal.SIGKILL)
            self.process.wait()
            return None, None
        exited = time.monotonic()
        if finished_at is None and finished():
            finished_at = exited
        return self.process.returncode, (exited - finished_at) if finished_at else None

    def tail(self):
        self.output.flush()
        return open(self.output.name, errors="replace").read()[-3000:]


# What the output sends for a pass without a picture: 1080 rows of black '2vuy'.
BLACK_MD5 = hashlib.md5(b"\x80\x10\x80\x10" * (960 * 1080)).hexdigest()


def reported_passes(log, engine, output="Virtual Output 1"):
    """The render passes the program's log reports the output sent without a picture (logged once
    for a run of them), `engine` missed (a pass that ended without its answer, logged once for a
    run of them), or the output asked `engine` for after it had let them go."""
    found = set()
    for line in log.splitlines():
        for pattern, name in ((r"\t([^\t]+) sent frame (\d+) without picture", output),
                              (r"Engine (.+) did not answer in time, frame (\d+) rendered without it", engine),
                              (r'"(.+)" received request from "[^"]*" for Frame at EngineControllerFrameIndex (\d+)\.',
                               engine)):
            m = re.search(pattern, line)
            if m and m.group(1) == name:
                found.add(int(m.group(2)))
    return found


def replay_runs(pulls, start_hash, reported):
    """The pulls from the first showing `start_hash` on, as runs of one picture: [md5, pulls,
    whether passes before it went unshown as the log reported]. A pull without a picture counts as
    dropped (left out) where the log reported its pass or one since the last picture; where the
    output skipped stream times (checked on its own) the passes skipped count as reported.
    Answers the runs, the pulls and how many were dropped so."""
    start = next((i for i, p in enumerate(pulls) if p is not None and p[1] == start_hash), None)
    if start is None:
        return None, None, 0
    runs = []
    dropped = 0
    last_pass = last_time = None  # of the last picture shown

    def since_last(p):
        return any(q <= p and (last_pass is None or q > last_pass) for q in reported)

    for p in pulls[start:]:
        if p is None:
            runs.append([None, [], False])
            continue
        time_, md5, pass_ = p
        skipped = last_time is not None and time_ - last_time > 1
        if md5 == BLACK_MD5 and md5 != start_hash and pass_ is not None and (since_last(pass_) or skipped):
            dropped += 1
            continue
        if runs and runs[-1][0] == md5:
            runs[-1][1].append(p)
        else:
            gap = pass_ is not None and last_pass is not None and pass_ - last_pass > 1
            runs.append([md5, [p], gap and (since_last(pass_ - 1) or skipped)])
        if pass_ is not None:
            last_pass, last_time = pass_, time_
    return runs, pulls[start:], dropped


def describe_runs(runs, at):
    """The runs around `at`: each picture's pulls as (stream time, pass)."""
    return "; ".join("%s %s" % ((md5 or "overflow")[:8], [(p[0], p[2]) for p in pulls])
                     for md5, pulls, _ in runs[max(0, at - 2):at + 3])


def check_replay(label, runs, expected, half_speed):
    """The runs show `expected` in order, each for one pass and then (with half_speed) each for two;
    the last one held. Where passes went unshown as the log reported, the pictures skip as many.
    Returns how many of the clip's frames were checked and how many mismatched."""
    mismatched = 0
    checked = 0
    i = -1
    # At 1 the pictures follow the recording one pass each, at 0.5 two passes each; where the
    # rate changed a run may be of either length, and the last run is the held picture. A run
    # beside unshown passes may be short.
    lengths = []
    first_mismatch = None
    previous = None
    for r, (md5, pulls, beside_gap) in enumerate(runs[:-1]):
        passes = sorted({p[2] for p in pulls if p[2] is not None})
        gap = passes[0] - previous if beside_gap and passes and previous is not None else 1
        previous = passes[-1] if passes else previous
        step = next((k for k in range(1, gap + 1) if i + k < len(expected) and md5 == expected[i + k]), 1)
        i += step
        if i >= len(expected):
            break
        if md5 != expected[i]:
            mismatched += 1
            first_mismatch = r if first_mismatch is None else first_mismatch
        checked += 1
        after_gap = lengths and lengths[-1] is None and step > 1
        lengths.append(None if beside_gap or after_gap or (r + 1 < len(runs) and runs[r + 1][2]) else len(passes))
    check(mismatched == 0, "%s: %d of %d pictures are not the movie's frames in order" % (label, mismatched, checked))
    # The first picture may be held until the rate request arrives.
    lengths = lengths[1:]
    if half_speed:
        ones = next((k for k, n in enumerate(lengths) if n not in (1, None)), len(lengths))
        twos = lengths[ones + 1:]
        check(ones >= 4 * FPS - 10, "%s: %d frames shown for one pass each at 1" % (label, ones))
        check(len(twos) >= FPS - 10 and all(n in (2, None) for n in twos),
              "%s: at 0.5 each frame is shown for two passes: %r" % (label, twos))
    else:
        check(all(n in (1, None) for n in lengths), "%s: at 1 each frame is shown for one pass: %r" % (
            label, sorted(set(lengths), key=str)))
    bad = next((k + 1 for k, n in enumerate(lengths[:4 * FPS - 10]) if n not in (1, None)), None)
    if mismatched or bad is not None:
        at = bad if bad is not None else first_mismatch
        print("%s: picture %d of the clip and its neighbours: %s" % (label, at, describe_runs(runs, at)))
    return checked, mismatched


def judge_plays(label, made, expected, half_speed, length, engine):
    """Checks the last of the plays `made` (their pulls and log); an earlier one, played again
    because the log reported pulls without a picture, is only told. Returns the frames checked,
    those mismatched and the pulls left out as reported."""
    global failures
    result = (0, 0, 0)
    check(made, "%s: the clip was played" % label)
    for k, (pulls, log) in enumerate(made):
        last = k == len(made) - 1
        name = label if len(made) == 1 else "%s (play %d of %d)" % (label, k + 1, len(made))
        kept, failures = failures, []
        runs, replayed, dropped = replay_runs(pulls, expected[0], reported_passes(log, engine))
        checked = bad = 0
        if check(runs, "%s: the output shows the in point's picture" % name):
            check(None not in replayed, "%s: no overflow in the pull log" % name)
            times = [p[0] for p in replayed if p]
            check(all(b - a == 1 for a, b in zip(times, times[1:])), "%s: the output missed no pull: %r" % (
                name, [(a, b) for a, b in zip(times, times[1:]) if b - a != 1][:10]))
            checked, bad = check_replay(name, runs, expected, half_speed)
            check(checked >= length, "%s: the output showed the whole clip (%d frames)" % (name, checked))
        failed, failures = failures, kept
        if last:
            failures += failed
            result = (checked, bad, dropped)
        elif failed:
            print("%s is played again: the log reported pulls without a picture" % name)
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the run folder")
    options = parser.parse_args()
    for tool in ("curl", "ffmpeg", "ffprobe", "xvfb-run", "import"):
        if not shutil.which(tool):
            print("%s is missing (scripts/install-deps)" % tool)
            return 1
    try:
        import websockets  # noqa: F401
    except ImportError:
        print("python3-websockets is missing (scripts/install-deps)")
        return 1

    run = tempfile.mkdtemp(prefix="vantrel-system-peer.")
    RUN_FOLDERS.append(run)
    shots = os.path.join(options.build, "screenshots")
    port = free_port()
    api = Api(port)
    log_dir = os.path.join(run, "log/Quillon/Vantrel")
    pull_log = PullLog(os.path.join(run, "Virtual Output 1.pulls"))

    def log_text(side=None, since=None):
        """The logs' text (of one side log), from the sizes `since` holds on (a program's own)."""
        text = ""
        for name in sorted(glob.glob(os.path.join(log_dir, "*"))):
            if os.path.isfile(name) and (side is None or side in os.path.basename(name)):
                with open(name, "rb") as f:
                    f.seek((since or {}).get(name, 0))
                    text += f.read().decode(errors="replace")
        return text

    def log_sizes():
        return {name: os.path.getsize(name) for name in glob.glob(os.path.join(log_dir, "*"))}

    def played_from_in_point():
        """Frames the play head is past the in point, or None before it has landed there."""
        head = (api.get("status") or {}).get("playhead_timecode")
        past = tc_frames(head) - tc_frames(clip["in_point_tc"]) if head else None
        return past if past is not None and 0 <= past < FPS else None

    def play_from_in_point():
        """set_position to the in point and rate 1; returns the frames already played at 1 once
        the play head has left the in point: the engines may hold it there while they read the
        clip's first frames (up to half a second), which the time played at 1 must not lose."""
        answer = api.get("set_position?position=%s&reference=absolute" % clip["in_point_tc"])
        check(answer is not None and answer.get("success") is True, "set_position to the in point: %r" % answer)
        check(api.get("set_playback_rate?rate=1") == {"playback": 1}, "set_playback_rate 1")
        check(wait_for(lambda: played_from_in_point() is not None, 5, 0.02), "the play head lands on the in point")
        return wait_for(lambda: played_from_in_point() or None, 2, 0.02) or 0

    def plays(play):
        """Up to three plays of the clip, each with its pulls and what the log said meanwhile: a
        machine too loaded to render in time sends pulls without a picture, which the log
        reports; a play that the log reports so is played again, and the last is checked."""
        made = []
        for _ in range(3):
            since = log_sizes()
            play()
            made.append((pull_log.read(), log_text(since=since)))
            if not reported_passes(made[-1][1], names[0]) and not any(
                    w in made[-1][1] for w in ("Jumping", "late, stream times")):
                break
        return made

    def writers_finished(names):
        text = log_text()
        return all(("Finished writing file: %s" % os.path.join(pkg, n + ".mov")) in text for n in names)

    program = Program(options.build, run, port, ["--new-live-session", os.path.join(run, "session")], "live")
    channel = None
    pkg = None
    clip = None
    names = []
    replay_hashes = None
    replays = replays_again = []
    try:
        # Up: GET status answers (an empty dictionary until the session is made).
        status = wait_for(lambda: api.call("GET", "status")[0] == 200, 40)
        if not check(status, "GET status answers"):
            return 1
        start_to_status = time.monotonic() - program.started
        figure("system_start_to_status_s", "%.2f" % start_to_status, "s")
        check(start_to_status <= 20, "GET status answers within 20 s (%.1f s)" % start_to_status)
        check(wait_for(program.read_info, 5), "the display of xvfb-run")

        channel = Channel(port)
        channel.start()
        if check(channel.greeted.wait(10), "the update channel greets: %r" % channel.error):
            greeting = json.loads(channel.messages[0])
            check(channel.protocol == SUBPROTOCOL, "the channel's sub-protocol: %r" % channel.protocol)
            check(greeting.get("change") == "insertion" and greeting.get("dataType") == "vantrel" and
                  greeting.get("data", {}).get("unique_id"), "the greeting: %r" % greeting)

        # Recording: both inputs enabled, the recording time advancing, the movies growing.
        def recording():
            s = api.get("status") or {}
            return s if "current_timecode" in s and "playhead_timecode" in s else None
        status = wait_for(recording, 40)
        if not check(status, "GET status shows the recording and the play head: %r" % api.get("status")):
            return 1
        inputs = api.get("inputs") or []
        check(len(inputs) == 2 and all(i.get("enabled") is True for i in inputs), "two enabled inputs: %r" % inputs)
        names = [i.get("name") for i in inputs]
        pkg = wait_for(lambda: (glob.glob(os.path.join(run, "session", "*.rpl")) or [None])[0], 10)
        movies = [os.path.join(pkg, n + ".mov") for n in names]
        sizes = [os.path.getsize(m) if os.path.exists(m) else 0 for m in movies]
        current = tc_frames(api.get("status")["current_timecode"])
        time.sleep(1)
        check(tc_frames(api.get("status")["current_timecode"]) > current, "current_timecode advances")
        check(wait_for(lambda: all(os.path.getsize(m) > s for m, s in zip(movies, sizes) if os.path.exists(m)), 10)
              and all(os.path.exists(m) for m in movies), "both movies grow")
        heads = []
        for _ in range(6):
            heads.append(tc_frames(api.get("status")["playhead_timecode"]))
            time.sleep(0.5)
        check(all(b > a for a, b in zip(heads, heads[1:])), "playhead_timecode moves: %r" % heads)

        # Mark a clip of 4 s at the play head.
        mark_ms = []
        marked_at = None
        for path in ("mark_in", None, "mark_out"):
            if path is None:
                # Four seconds from the mark_in request to the mark_out one, as curl sends each.
                time.sleep(max(0.0, marked_at + 4 - time.monotonic()))
                continue
            t = time.monotonic()
            marked_at = marked_at or t
            answer = api.get(path)
            mark_ms.append((time.monotonic() - t) * 1000)
            check(answer == {"success": True}, "%s: %r" % (path, answer))
        check(program.screenshot(os.path.join(shots, "system-peer-mark.png")), "a screenshot at the mark")
        clips = wait_for(lambda: api.get("clips") or None, 10) or []
        if not check(len(clips) == 1, "GET clips lists one clip: %r" % clips):
            return 1
        clip = clips[0]
        length = tc_frames(clip["out_point_tc"]) - tc_frames(clip["in_point_tc"])
        check(abs(length - 4 * FPS) <= 1, "the clip lasts 4 s ± 1 frame (%d frames)" % length)
        mark_ms.sort()
        figure("system_mark_request_ms_p99", "%.1f" % mark_ms[min(len(mark_ms) - 1, int(0.99 * len(mark_ms)))], "ms")

        # Bad input along the road: each gets an envelope or a 404, and nothing changes.
        clips_before = api.call("GET", "clips")[2]
        files_before = files_digest(pkg)
        for method, path, body, expect in (
                ("PUT", "outputs/0", '{"input_index": ', "envelope"),
                ("GET", "no_such_route", None, 404),
                ("PUT", "outputs/7", '{"input_index": 1, "password": "s3cr3t-in-the-body"}', "envelope")):
            code, answer, raw = api.call(method, path, body)
            if expect == 404:
                check(code == 404, "%s %s answers 404 (%d %r)" % (method, path, code, raw))
            else:
                check(code == 200 and isinstance(answer, dict) and answer.get("success") is False and
                      answer.get("error"), "%s %s answers a failure envelope: %d %r" % (method, path, code, raw))
        time.sleep(1)
        check(api.call("GET", "clips")[2] == clips_before, "the clip list is byte-identical after the bad requests")
        check(files_digest(pkg) == files_before, "the package's files are byte-identical after the bad requests")

        # Replay the clip to the output from its in point: 1 for its length, 0.5 for 2 s, then 0.
        code, answer, raw = api.call("PUT", "outputs/0", '{"input_index": 0}')
        check(answer == {"success": True}, "PUT outputs/0: %r" % raw)
        pull_log.read()  # the pulls before the replay

        def play():
            time.sleep(max(0, length - play_from_in_point()) / FPS)
            check(api.get("set_playback_rate?rate=0.5") == {"playback": 0.5}, "set_playback_rate 0.5")
            time.sleep(2)
            check(api.get("set_playback_rate?rate=0") == {"playback": 0}, "set_playback_rate 0")
            time.sleep(1)
        replays = plays(play)
        check(not channel.closed.is_set(), "the update channel stays open through the run (%r)" % channel.error)
    finally:
        if channel:
            channel.close()
        code, after_finish = program.terminate(lambda: pkg and names and writers_finished(names))
    check(code == 0, "exit status %s after SIGTERM: %s" % (code, program.tail() if code else ""))
    check(after_finish is not None and after_finish <= 5,
          "the program exits within 5 s of the writers' finished reports (%s)" % after_finish)
    if failures and not clip:
        print("%d failed (run folder %s):\n  %s" % (len(failures), run, "\n  ".join(failures)))
        return 1

    # The recordings: every frame indexed and decodable without a word from ffmpeg.
    indexes = []
    for n in names:
        movie = os.path.join(pkg, n + ".mov")
        by_tc, count = index_records(os.path.join(pkg, n + ".ts2"))
        frames = video_frames(movie)
        check(by_tc is not None and count == frames and frames > 10 * FPS,
              "%s: %d index records, ffprobe %d frames" % (n, count, frames))
        errors = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-i", movie, "-f", "null", "-"],
                                capture_output=True, text=True)
        check(errors.returncode == 0 and not errors.stderr.strip(), "%s decodes silently: %s" % (n, errors.stderr[:500]))
        indexes.append(by_tc)

    # Every frame of the replay against ffmpeg's pictures of the first movie at the index's frames.
    hashes = framemd5(os.path.join(pkg, names[0] + ".mov"))
    first_tc = tc_frames(clip["in_point_tc"])
    expected = []
    for tc in range(first_tc, first_tc + 10 * FPS):
        ffn = indexes[0].get(tc) if indexes[0] else None
        if ffn is None or ffn >= len(hashes):
            # A timecode missing within what the replay shows is a frame the capture dropped.
            check(ffn is not None or len(expected) >= length + 2 * FPS,
                  "%s recorded every frame the replay shows: timecode %d (%d frames after the in point) is "
                  "not in its index" % (names[0], tc, tc - first_tc))
            break
        expected.append(hashes[ffn])
    frames_checked = mismatched = reported_drops = 0
    if check(len(expected) >= length + FPS, "the index holds the clip and what follows (%d frames)" % len(expected)):
        replay_hashes = expected
        frames_checked, mismatched, reported_drops = judge_plays("replay", replays, expected, True, length, names[0])

    # The side log of the requests: every one of them, and never the secret of a body.
    http = log_text("S-HTTP")
    for line in ("--> GET mark_in", "--> GET mark_out", "--> PUT outputs/0", "--> GET set_position",
                 "--> GET set_playback_rate", "--> PUT outputs/7"):
        check(line in http, "S-HTTP holds %r" % line)
    check("s3cr3t-in-the-body" not in http and "s3cr3t" not in log_text(), "no log holds the body's password")

    # Reopen the package: the same clip, an archived session, the same pictures again.
    clip_keys = ("unique_id", "name", "in_point_tc", "out_point_tc")
    # Recordings younger than a day make the opened session ask whether to resume recording (a
    # question on the screen, which no remote request answers): as a session of the day before,
    # the package opens as an archive for playback.
    day_before = time.time() - 2 * 86400
    for n in os.listdir(pkg):
        os.utime(os.path.join(pkg, n), (day_before, day_before))
    sizes = {n: os.path.getsize(os.path.join(pkg, n + ".mov")) for n in names}
    program = Program(options.build, run, port, [pkg], "reopen")
    try:
        status = wait_for(lambda: "playhead_timecode" in (api.get("status") or {}) and api.get("status"), 40)
        check(status and "current_timecode" not in status,
              "GET status answers the reopened session, not recording: %r" % api.get("status"))
        check(wait_for(lambda: api.get("outputs"), 20), "the reopened session lists its output")
        check(wait_for(program.read_info, 5), "the display of the second xvfb-run")
        clips = wait_for(lambda: api.get("clips") or None, 10) or []
        check([{k: c.get(k) for k in clip_keys} for c in clips] == [{k: clip[k] for k in clip_keys}],
              "the reopened session lists the same clip: %r" % clips)
        code, answer, raw = api.call("PUT", "outputs/0", '{"input_index": 0}')
        check(answer == {"success": True}, "PUT outputs/0 after the reopen: %r" % raw)
        pull_log.read()  # the first run's last pulls and the reopened output's first

        def play_again():
            time.sleep(max(0, length - play_from_in_point()) / FPS + 0.5)
            check(api.get("set_playback_rate?rate=0") == {"playback": 0}, "set_playback_rate 0 after the reopen")
            time.sleep(1)
        replays_again = plays(play_again)
        check(program.screenshot(os.path.join(shots, "system-peer-reopen.png")), "a screenshot after the reopen")
        check(all(os.path.getsize(os.path.join(pkg, n + ".mov")) == s for n, s in sizes.items()),
              "the archived session records nothing")
    finally:
        code, _ = program.terminate(lambda: True)
    check(code == 0, "exit status %s after the reopen: %s" % (code, program.tail() if code else ""))
    if replay_hashes:
        checked, bad, dropped = judge_plays("reopened replay", replays_again, replay_hashes[:length], False, length,
                                            names[0])
        frames_checked += checked
        mismatched += bad
        reported_drops += dropped
    check(not pull_log.malformed, "the pull log's lines are whole: %r" % pull_log.malformed[:3])
    figure("system_frames_checked", frames_checked, "frames")
    figure("system_mismatched_frames", mismatched, "frames")
    # Pulls without a picture for passes the log reported late: a loaded machine's, not a fault.
    figure("system_reported_dropped_pulls", reported_drops, "pulls")

    if failures:
        # What the engines said about late passes and pulls, for whoever reads the failure.
        words = ("without picture", "did not answer", "Jumping", "received request", "late, stream times")
        said = [line for line in log_text().splitlines() if any(w in line for w in words)]
        if said:
            print("the program's log on late passes (%d lines):\n  %s" % (len(said), "\n  ".join(said[:40])))
        print("%d failed:\n  %s" % (len(failures), "\n  ".join(failures)))
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    status = 1
    try:
        status = main()
    finally:
        # Two 1080p50 recordings take gigabytes: the run folder goes unless --keep asks otherwise.
        if "--keep" not in sys.argv:
            for folder in RUN_FOLDERS:
                shutil.rmtree(folder, ignore_errors=True)
    sys.exit(status)
