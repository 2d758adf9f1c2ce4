#!/usr/bin/python3
"""The remote-control API over the program as scripts/run starts it (two test-signal inputs
recording 1080p50, the session's virtual output with its pull log, a free port), checked from
outside: curl sends every request, Python's json reads the answers, ffprobe and ffmpeg read the
movies, struct the frame indexes and plistlib what autosave wrote.

Usage: program_peer.py --source DIR --build DIR [--keep]
Needs a display (the x11 label runs it under xvfb-run). Exit status 0 when every check holds.
"""
import argparse
import glob
import json
import os
import plistlib
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse

FPS = 50
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)
    return condition


def wait_for(condition, seconds, step=0.2):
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


class Api:
    def __init__(self, port):
        self.base = "http://127.0.0.1:%d/" % port

    def call(self, method, path, body=None, headers=()):
        """(HTTP status, the answer read by json or None, the answer's bytes)"""
        args = ["curl", "-s", "-m", "20", "-o", "-", "-w", "\n%{http_code}", "-X", method]
        for h in headers:
            args += ["-H", h]
        if body is not None:
            args += ["--data-binary", body]
        out = subprocess.run(args + [self.base + path], capture_output=True).stdout
        raw, _, code = out.rpartition(b"\n")
        try:
            answer = json.loads(raw)
        except ValueError:
            answer = None
        return int(code or 0), answer, raw

    def get(self, path, headers=()):
        return self.call("GET", path, headers=headers)[1]


def tc_frames(text):
    h, m, s, f = (int(x) for x in text.replace(";", ":").split(":"))
    return ((h * 60 + m) * 60 + s) * FPS + f


def tc_text(frames):
    s, f = divmod(frames, FPS)
    m, s = divmod(s, 60)
    h, m = divmod(m, 60)
    return "%02d:%02d:%02d:%02d" % (h, m, s, f)


def pull_lines(path):
    try:
        with open(path) as f:
            return [line.split() for line in f if line.strip()]
    except OSError:
        return []


def framemd5(movie):
    out = subprocess.run(["ffmpeg", "-hide_banner", "-nostdin", "-v", "error", "-threads", "1", "-i", movie,
                          "-map", "0:v", "-f", "framemd5", "-pix_fmt", "uyvy422", "-"],
                         capture_output=True, text=True).stdout
    return [line.split(",")[-1].strip() for line in out.splitlines() if line and not line.startswith("#")]


def movie_timecodes(movie):
    """ffprobe's timecode sample of each frame: the frame number its first 4 bytes hold."""
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "d:0", "-show_packets", "-show_data",
                          "-of", "json", movie], capture_output=True, text=True).stdout
    codes = []
    for p in json.loads(out or "{}").get("packets", []):
        groups = p.get("data", "").split(":", 1)[-1].split()
        if len(groups) >= 2:
            codes.append(int(groups[0] + groups[1], 16))
    return codes


def video_frames(movie):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                          "stream=nb_read_frames", "-of", "json", movie], capture_output=True, text=True).stdout
    streams = json.loads(out or "{}").get("streams", [])
    return int(streams[0]["nb_read_frames"]) if streams else -1


def index_records(ts2):
    """(time stamp, timecode frame number, stream frame number) of each 46-byte record."""
    data = open(ts2, "rb").read()
    if len(data) < 256 or (len(data) - 256) % 46:
        return None
    records = []
    for i in range((len(data) - 256) // 46):
        ts, tc, _, _, _, tsn, _, _ = struct.unpack_from("<dIIIqQqH", data, 256 + 46 * i)
        records.append((ts, tc & 0xFFFFFF, tsn))
    return records


def load_plist(path):
    try:
        with open(path, "rb") as f:
            return plistlib.load(f)
    except Exception:
        return None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the run folder")
    options = parser.parse_args()
    for tool in ("curl", "ffmpeg", "ffprobe"):
        if not shutil.which(tool):
            print("skipped: %s is missing" % tool)
            return 0
    if not os.environ.get("DISPLAY"):
        print("needs a display (run it under xvfb-run)")
        return 1

    run = tempfile.mkdtemp(prefix="vantrel-rest-peer.")
    # About a minute of two inputs is recorded (some 4 GB): the session may stop itself only when
    # less than half a minute is left, not at its usual five on a disk that others fill too.
    settings = os.path.join(run, "settings/Quillon/Vantrel")
    os.makedirs(settings)
    with open(os.path.join(settings, "com.quillonmedia.Vantrel.plist"), "wb") as f:
        plistlib.dump({"AutoStopThresholdInMinutes": 0.5}, f)
    port = free_port()
    env = dict(os.environ, VANTREL_BUILD_DIR=options.build, HOME=run, QT_QPA_PLATFORM="xcb",
               DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(run, "no-bus"))
    output = open(os.path.join(run, "output.txt"), "wb")
    program = subprocess.Popen(["/bin/bash", os.path.join(options.source, "scripts/run"), "--no-build", "--dir",
                                run, "--port", str(port), "--inputs", "2"],
                               env=env, stdout=output, stderr=subprocess.STDOUT, start_new_session=True)
    log_dir = os.path.join(run, "log/Quillon/Vantrel")

    def log_text():
        text = ""
        for name in sorted(glob.glob(os.path.join(log_dir, "*"))):
            if os.path.isfile(name):
                with open(name, errors="replace") as f:
                    text += f.read()
        return text

    def package():
        found = glob.glob(os.path.join(run, "session", "*.rpl"))
        return found[0] if found else None

    api = Api(port)
    try:
        if not check(wait_for(lambda: ": 2 inputs recording" in log_text(), 40), "both inputs record"):
            return 1
        started = time.monotonic()
        inputs = api.get("inputs")
        names = [i["name"] for i in inputs]
        ids = [i["unique_id"] for i in inputs]
        pkg = package()
        clips_plist = os.path.join(pkg, "Clips and Markers.plist")

        # The session's virtual output is listed, routed to the first input.
        outputs = api.get("outputs")
        check(len(outputs) == 1 and outputs[0]["name"] == "Virtual Output 1" and outputs[0]["device_type"] == 3,
              "one listed virtual output: %r" % outputs)
        check(outputs[0]["input_unique_id"] == ids[0], "routed to the first input")
        pulls = os.path.join(run, "Virtual Output 1.pulls")

        # Requests refused with their texts; none of them changes anything (checked in the
        # routing, the plists and the playlist file below).
        playlist_files = glob.glob(os.path.join(pkg, "Playlists", "*"))
        check(len(playlist_files) == 1, "one playlist file")
        playlist_before = open(playlist_files[0], "rb").read()
        refused = [
            ("PUT", "outputs/9", '{"input_index": 1}', "No output found"),
            ("PUT", "outputs/0", "{nope", None),
            ("PUT", "playlists/0", '{"loop": "yes"}', "Invalid 'loop' value"),
            ("POST", "clips", '{"name": "Bad", "in_point": "00:00:01:00", "reference_in_point": "Absolute", '
                              '"duration": "00:00:10:00"}',
             "Invalid reference value, Unable to convert provided times, Could not create the clip"),
            ("POST", "clips", '{"name": "Long", "out_point": "00:00:02:00", "reference_out_point": "absolute", '
                              '"duration": "00:00:10:00"}',
             "Unable to convert provided times, Could not create the clip"),
            ("POST", "markers", '{"name": "Tagged", "reference": "absolute", "time": "00:00:01:00", "tags": "one"}',
             "tags is not an array"),
        ]
        for method, path, body, error in refused:
            code, answer, raw = api.call(method, path, body)
            check(code == 200 and answer is not None and answer.get("success") is False,
                  "%s %s %s refused: %r" % (method, path, body, raw))
            if error is not None and answer:
                check(answer.get("error") == error, "%s %s: %r" % (method, path, answer.get("error")))
        code, _, _ = api.call("POST", "clips", '{"name": "Cross", "in_point": "00:00:01:00", '
                                               '"reference_in_point": "absolute", "duration": "00:00:01:00"}',
                              headers=["Sec-Fetch-Site: cross-site"])
        check(code == 403, "a cross-site POST clips is refused (%d)" % code)
        check(api.get("outputs")[0]["input_unique_id"] == ids[0], "refused PUTs leave the routing")

        # Pause and resume the first input's recording: its movie gets no frame in between.
        time.sleep(1)
        check(api.get("inputs/0/pause") == {"success": True}, "inputs/0/pause")
        pause_name = 'Pause Recording "%s"' % names[0]
        check(wait_for(lambda: any(m["name"] == pause_name for m in api.get("markers")), 10),
              "GET markers lists " + pause_name)
        time.sleep(3)
        check(api.get("inputs/0/resume") == {"success": True}, "inputs/0/resume")

        # Marks at the play head.
        before = tc_frames(api.get("status")["playhead_timecode"])
        check(api.get("mark_in") == {"success": True}, "mark_in")
        time.sleep(2)
        check(api.get("mark_out?clip_name=From%20REST") == {"success": True}, "mark_out")
        after = tc_frames(api.get("status")["playhead_timecode"])
        marked = wait_for(lambda: [c for c in api.get("clips") if c["name"] == "From REST"], 10)
        check(len(marked) == 1, "GET clips lists the marked clip")

        # A clip of absolute points, markers to rename and delete, a playlist edit and a new one.
        ten_in = before - 3 * FPS
        code, answer, raw = api.call("POST", "clips", json.dumps(
            {"name": "Ten", "in_point": tc_text(ten_in), "reference_in_point": "absolute",
             "duration": "00:00:01:00"}))
        check(answer == {"success": True}, "POST clips Ten: %r" % raw)
        for name in ("Marker One", "Delete me"):
            code, answer, raw = api.call("POST", "markers", json.dumps(
                {"name": name, "reference": "absolute", "time": tc_text(ten_in + 10)}))
            check(answer is not None and answer.get("success") is True, "POST markers %s: %r" % (name, raw))
        resume_name = 'Resume Recording "%s"' % names[0]
        check(wait_for(lambda: len(api.get("markers")) == 4, 10), "four markers: the pause, the resume and two")
        clips = {c["name"]: c for c in api.get("clips")}
        check(set(clips) == {"From REST", "Ten"}, "GET clips: %r" % sorted(clips))
        code, answer, raw = api.call("PUT", "playlists/0", '{"name": "Replays", "loop": 1}')
        check(answer == {"success": True}, "PUT playlists/0: %r" % raw)
        code, answer, raw = api.call("POST", "playlists", '{"name": "Second"}')
        check(answer is not None and answer.get("success") is True, "POST playlists: %r" % raw)

        # Autosave writes the document: names, kinds, categories and timecodes as GET lists them.
        def entries():
            d = load_plist(clips_plist)
            return d if isinstance(d, list) and len(d) == 6 else None
        saved = wait_for(entries, 20)
        if check(saved, "autosave wrote the six entries"):
            by_name = {e["ClipMarkerName"]: e for e in saved}
            check(set(by_name) == {pause_name, resume_name, "From REST", "Ten", "Marker One", "Delete me"},
                  "saved names: %r" % sorted(by_name))
            pause = by_name.get(pause_name, {})
            check(pause.get("ClipMarkerIsMarker") is True and pause.get("ClipMarkerCategoryName") == "Pause Recording",
                  "the pause marker's kind and category: %r" % pause)
            resume = by_name.get(resume_name, {})
            check(resume.get("ClipMarkerCategoryName") == "Resume Recording" and
                  0 < resume.get("ClipMarkerInPoint", 0) - pause.get("ClipMarkerInPoint", 0) < 6,
                  "the resume marker follows the pause: %r" % resume)
            for name, c in clips.items():
                e = by_name.get(name, {})
                check(e.get("ClipMarkerInPointTC", 0) & 0xFFFFFF == tc_frames(c["in_point_tc"]) and
                      e.get("ClipMarkerOutPointTC", 0) & 0xFFFFFF == tc_frames(c["out_point_tc"]),
                      "%s: saved timecodes are the listed ones" % name)
            if "Ten" in clips:
                check(tc_frames(clips["Ten"]["in_point_tc"]) == ten_in and
                      tc_frames(clips["Ten"]["out_point_tc"]) == ten_in + FPS, "Ten lasts one second from its in point")
            # PUT and DELETE name entries by their index in the document's list.
            order = [e["ClipMarkerName"] for e in saved]
            code, answer, raw = api.call("PUT", "markers/%d" % order.index("Marker One"), '{"name": "Renamed"}')
            check(answer == {"success": True}, "PUT markers rename: %r" % raw)
            code, answer, raw = api.call("PUT", "clips/%d" % order.index("Ten"),
                                         json.dumps({"out_point": tc_text(ten_in - 5),
                                                     "reference_out_point": "absolute"}))
            check(answer is not None and answer.get("error") == "The given out_point is before the clip in_point",
                  "PUT clips out before in: %r" % raw)
            check(api.call("DELETE", "markers/abc")[1] == {"success": True}, "DELETE markers/abc")
            check(api.call("DELETE", "markers/%d" % order.index("Delete me"))[1] == {"success": True},
                  "DELETE markers/i")

            def edited():
                d = load_plist(clips_plist)
                return d if isinstance(d, list) and len(d) == 5 else None
            saved2 = wait_for(edited, 20)
            if check(saved2, "autosave wrote the edits"):
                names2 = [e["ClipMarkerName"] for e in saved2]
                check(names2 == [("Renamed" if n == "Marker One" else n) for n in order if n != "Delete me"],
                      "renamed and deleted: %r" % names2)
                ten2 = [e for e in saved2 if e["ClipMarkerName"] == "Ten"][0]
                check(ten2 == by_name["Ten"], "the refused PUT left the clip as it was")

        def playlists():
            found = {}
            for f in glob.glob(os.path.join(pkg, "Playlists", "*")):
                p = load_plist(f)
                if isinstance(p, dict):
                    found[p.get("displayName")] = p
            return found if set(found) == {"Replays", "Second"} else None
        lists = wait_for(playlists, 20)
        if check(lists, "autosave wrote both playlists: %r" % lists):
            check(lists["Replays"]["loop"] is True and lists["Replays"]["chain"] is False, "the edited playlist")

        # Routing and rate over the pull log: the output plays the second input from the
        # recording at 1, then at half speed, then stops (checked in the log once it is whole).
        wait_for(lambda: time.monotonic() - started > 22, 30)
        code, answer, raw = api.call("PUT", "outputs/0", '{"input_index": 1}')
        check(answer == {"success": True}, "PUT outputs/0: %r" % raw)
        check(api.get("outputs")[0]["input_unique_id"] == ids[1], "GET outputs shows the second input")
        check(api.get("set_position?position=-15&reference=playhead") == {"success": True, "error": ""},
              "set_position back 15 s")
        time.sleep(4)
        check(api.get("set_playback_rate?rate=0.5") == {"playback": 0.5}, "set_playback_rate 0.5")
        check(api.get("status")["playback_rate"] == 0.5, "status playback_rate 0.5")
        time.sleep(4)
        check(api.get("set_playback_rate?rate=nan") == {"playback": 0}, "a rate that is no number is 0")
        check(api.get("status")["playback_rate"] == 0, "status playback_rate 0")
        time.sleep(2)
    finally:
        # Quit as a user's SIGTERM does; the program finishes its files first.
        pid = None
        for p in glob.glob("/proc/[0-9]*/cmdline"):
            try:
                cmd = open(p, "rb").read().split(b"\0")
            except OSError:
                continue
            if len(cmd) > 2 and cmd[0].endswith(b"/app/main/vantrel") and cmd[2] == os.path.join(
                    run, "session").encode():
                pid = int(p.split("/")[2])
        if pid:
            os.kill(pid, signal.SIGTERM)
        try:
            program.wait(60)
        except subprocess.TimeoutExpired:
            if pid and shutil.which("gdb"):
                stacks = subprocess.run(["gdb", "-p", str(pid), "-batch", "-ex", "thread apply all bt"],
                                        capture_output=True, text=True).stdout
                print("the program's threads when it did not quit:\n" + stacks[-20000:])
            os.killpg(program.pid, signal.SIGKILL)
            program.wait()
            check(False, "the program quits within 60 s of SIGTERM")
    check(program.returncode == 0, "exit status %s" % program.returncode)

    # The recordings: every frame indexed, each index record's timecode ffprobe's for its frame;
    # the first input's stream times jump over the pause, the second's run on.
    records = {}
    for i, name in enumerate(names):
        movie = os.path.join(pkg, name + ".mov")
        recs = index_records(os.path.join(pkg, name + ".ts2"))
        codes = movie_timecodes(movie)
        frames = video_frames(movie)
        if not check(recs is not None and len(recs) == frames == len(codes) and frames > 20 * FPS,
                     "%s: %s records, %d frames, %d timecodes" % (name, len(recs or []), frames, len(codes))):
            continue
        check([r[1] for r in recs] == codes, "%s: the index's timecodes are ffprobe's" % name)
        records[i] = recs
        gaps = [b[2] - a[2] for a, b in zip(recs, recs[1:])]
        if i == 0:
            big = [g for g in gaps if g > 5]
            check(len(big) == 1 and 2 * FPS <= big[0] <= 6 * FPS, "%s: one gap of the pause: %r" % (name, big))
        else:
            check(max(gaps) <= 3 and min(gaps) >= 1, "%s: no gap (%d..%d)" % (name, min(gaps), max(gaps)))
    if 1 in records:
        codes = {r[1] for r in records[1]}
        for c in marked:
            check(tc_frames(c["in_point_tc"]) in codes and tc_frames(c["out_point_tc"]) in codes,
                  "the marked clip's points are recorded frames")
            check(before <= tc_frames(c["in_point_tc"]) < tc_frames(c["out_point_tc"]) <= after,
                  "the marked clip lies between the play head before mark_in and after mark_out")

    # The pull log: from the first picture of the second movie on (the play head back in the
    # recording), every picture is that movie's, in order: first each frame once, then each twice,
    # then one held. A run is the stream times one frame was shown for, up to the next frame's
    # first pull (a pull that came late on a loaded machine leaves no line but keeps the count).
    # A line "overflow N" stands for pulls the log's writer could not keep up with.
    lines = [line for line in pull_lines(pulls) if line[0].isdigit() and len(line) >= 3]
    frame_of = {md5: n for n, md5 in enumerate(framemd5(os.path.join(pkg, names[1] + ".mov")))}
    first = set(framemd5(os.path.join(pkg, names[0] + ".mov")))
    pulled = [(int(line[0]), frame_of.get(line[2]), line[2] in first) for line in lines]
    start = next((i for i, p in enumerate(pulled) if p[1] is not None), None)
    if check(start is not None, "the output plays the second movie's pictures"):
        # What follows the last of them is the quit's (the closing session's black).
        end = max(i for i, p in enumerate(pulled) if p[1] is not None) + 1
        after = pulled[start:end]
        check(all(n is not None for _, n, _ in after), "every later picture is the second movie's")
        check(not any(o for _, _, o in after), "no later picture is the first movie's")
        runs = []  # [frame, first stream time, last stream time]
        # A picture of neither movie, failed above, is left out so that the checks below still report.
        for t, n, _ in after:
            if n is None:
                continue
            if runs and runs[-1][0] == n:
                runs[-1][2] = t
            else:
                runs.append([n, t, t])
        spans = [b[1] - a[1] for a, b in zip(runs, runs[1:])]
        held = runs[-1][2] - runs[-1][1] + 1
        shown = [r[0] for r in runs]
        check(all(b > a for a, b in zip(shown, shown[1:])), "the frames keep their order")
        check(held >= 25, "rate 0 holds the last frame (%d pulls)" % held)
        # Where the rate changed: the split that leaves the most runs of one before and of two after.
        best = max(range(len(spans) + 1),
                   key=lambda k: sum(1 for x in spans[:k] if x == 1) + sum(1 for x in spans[k:] if x == 2))
        once, twice = spans[:best], spans[best:]
        check(len(once) >= 100 and sum(1 for x in once if x == 1) >= 0.95 * len(once),
              "at 1 each frame is pulled once: %d of %d" % (sum(1 for x in once if x == 1), len(once)))
        check(len(twice) >= 60 and sum(1 for x in twice if x == 2) >= 0.9 * len(twice),
              "at 0.5 each frame is pulled twice: %d of %d" % (sum(1 for x in twice if x == 2), len(twice)))

    if failures:
        if "Automatic stop: less than" in log_text():
            print("The session stopped itself for lack of disk space (see the log): the checks after it cannot hold.")
        print(open(os.path.join(run, "output.txt"), errors="replace").read()[-3000:])
        print("%d failed (run folder %s):\n  %s" % (len(failures), run, "\n  ".join(failures)))
        if not options.keep:
            # The logs and pull logs stay for the reader; the gigabytes of movies go.
            for movie in glob.glob(os.path.join(run, "session", "*.rpl", "*.mov")):
                os.remove(movie)
        return 1
    print("all checks passed")
    if not options.keep:
        shutil.rmtree(run, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
