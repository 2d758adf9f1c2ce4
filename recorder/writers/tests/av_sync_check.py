#!/usr/bin/python3
"""Checks that the audio of a recording of the test-signal device sits with its pictures.

The test signal's tone starts each second of its timecode with a gap of silence of
(s mod 10 + 1) x 10 ms, s being the second's number (timecode frame count div the rounded frame
rate), beginning with the audio of the frame that starts the second. This script decodes the
movie's first audio track with ffmpeg, finds the gaps, reads each picture's timecode (the per-frame
timecode samples, or the first timecode plus the picture's time when the movie has only one), and
for every gap measures in frames how far it begins from the frame whose timecode begins that
second. A gap of the wrong length means the audio is off by whole seconds.

    av_sync_check.py MOVIE [--max-offset FRAMES] [--json]

Prints one line per finding and a summary "gaps N worst_offset_frames X"; exits 0 when every gap is
within --max-offset (default 1) frames of its second and of its length, and every second begun in
the file has its gap; 1 otherwise; 2 when the movie cannot be read.
"""
import argparse
import bisect
import json
import re
import subprocess
import sys
from fractions import Fraction

MIN_GAP_SAMPLES = 240  # the shortest gap is 480 samples; tone zero crossings are single samples
GAP_STEP_SAMPLES = 480  # one step of the gap pattern at 48 kHz, scaled to the track's rate


def run(args):
    p = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise RuntimeError("%s failed: %s" % (args[0], p.stderr.decode(errors="replace").strip()))
    return p.stdout


def probe(path):
    out = run(["ffprobe", "-v", "error", "-show_streams", "-of", "json", path])
    return json.loads(out)["streams"]


def packet_times(path, selector):
    out = run(["ffprobe", "-v", "error", "-select_streams", selector, "-show_entries",
               "packet=pts_time", "-of", "csv=p=0", path])
    return sorted(Fraction(line.strip()) for line in out.decode().split("\n") if line.strip())


def timecode_samples(path, index):
    """The 4-byte frame numbers of a timecode track, in order."""
    out = run(["ffprobe", "-v", "error", "-select_streams", str(index), "-show_packets",
               "-show_data", "-of", "json", path]).decode()
    numbers = []
    for packet in json.loads(out).get("packets", []):
        hexdigits = "".join(re.findall(r"^\S+:\s+((?:[0-9a-f]{4}\s?)+)", packet.get("data", ""),
                                       re.M)).replace(" ", "")
        if len(hexdigits) >= 8:
            numbers.append(int(hexdigits[:8], 16))
    return numbers


def timecode_to_count(text, rate):
    """Frame count of an "HH:MM:SS:FF" (or drop-frame "HH:MM:SS;FF") timecode."""
    m = re.match(r"(\d+):(\d+):(\d+)[:;.,](\d+)", text or "")
    if not m:
        return None
    h, mi, s, f = (int(x) for x in m.groups())
    count = ((h * 60 + mi) * 60 + s) * rate + f
    if re.search(r"[;.,]\d+$", text):  # drop frame: two labels a minute (four at 60), not every tenth
        drop = 2 * rate // 30
        minutes = h * 60 + mi
        count -= drop * (minutes - minutes // 10)
    return count


def silent_runs(pcm, minimum):
    """(first sample, length) of every run of at least `minimum` zero samples of s16le mono audio."""
    runs = []
    for m in re.finditer(rb"(?:\x00\x00){%d,}" % minimum, pcm):
        start = (m.start() + 1) // 2  # a run found at an odd byte starts with the next sample
        end = m.end() // 2
        if end - start >= minimum:
            runs.append((start, end - start))
    return runs


def check(path, max_offset):
    streams = probe(path)
    video = next((s for s in streams if s.get("codec_type") == "video"), None)
    audio = next((s for s in streams if s.get("codec_type") == "audio"), None)
    tmcd = next((s for s in streams if s.get("codec_tag_string") == "tmcd"), None)
    if not video or not audio:
        raise RuntimeError("the movie needs a video and an audio track")
    rate_q = Fraction(video.get("r_frame_rate", "0/1"))
    if rate_q <= 0:
        raise RuntimeError("no frame rate")
    fd = 1 / rate_q
    R = round(rate_q)
    sr = int(audio["sample_rate"])

    pts = packet_times(path, "v:0")
    if not pts:
        raise RuntimeError("no pictures")
    counts = timecode_samples(path, tmcd["index"]) if tmcd else []
    if len(counts) != len(pts):
        first = counts[0] if counts else timecode_to_count(
            (tmcd or {}).get("tags", {}).get("timecode") or video.get("tags", {}).get("timecode"), R)
        if first is None:
            raise RuntimeError("no timecode")
        counts = [first + round((t - pts[0]) / fd) for t in pts]

    audio_start = Fraction(audio.get("start_time", "0"))
    pcm = run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:a:0", "-af", "pan=mono|c0=c0",
               "-f", "s16le", "-acodec", "pcm_s16le", "-"])
    total = len(pcm) // 2

    one = Fraction(1, sr)

    def picture_at(t):
        """Index of the picture showing at time t (-1 before the first). Where a frame's audio
        begins is rounded to a whole sample (1601.6 samples a frame at 29.97), so a picture
        beginning less than one sample after t counts as showing there."""
        return bisect.bisect_left(pts, t + one) - 1

    def position(sample):
        """The picture timecode (in frames, fractional) at which an audio sample plays."""
        t = audio_start + Fraction(sample, sr)
        i = max(0, picture_at(t))
        return counts[i] + (t - pts[i]) / fd, i

    findings, offsets = [], []
    seconds_with_gap = set()
    step = GAP_STEP_SAMPLES * sr // 48000
    spf = sr * fd  # audio samples per frame
    def sample_at(t):
        """The first sample that plays with a picture beginning (or after one ending) at time t."""
        return int((t - audio_start) * sr // 1)

    def picture_gap(sample):
        """The next picture's time when no picture shows at this sample (a movie's skipped
        pictures keep their time as silence), else None. A sample that ends past a picture's
        end, with no picture next, shows none."""
        t = audio_start + Fraction(sample, sr)
        i = picture_at(t)
        if i >= 0 and t + one <= pts[i] + fd:
            return None
        return pts[i + 1] if i + 1 < len(pts) else None

    minimum = MIN_GAP_SAMPLES * sr // 48000
    for start, length in silent_runs(pcm, minimum):
        if start == 0 or start + length >= total:
            continue  # cut by the start or end of the file
        # Silence while no picture shows belongs to no picture: the gap is what plays with pictures.
        end = start + length
        while start < end and picture_gap(start) is not None:
            start = sample_at(picture_gap(start))
        while end > start and picture_gap(end - 1) is not None:
            i = picture_at(audio_start + Fraction(end - 1, sr))
            end = min(end - 1, sample_at(pts[i] + fd)) if i >= 0 else start
        length = end - start
        if length < minimum:
            continue
        x, i = position(start)
        end_x, j = position(start + length)
        second = round(x / R)
        offset = float(x - second * R)
        expected = ((second % 10) + 1) * step
        # Pictures left out (a skip or a pause) before a gap's first picture hide where it began;
        # left out inside it or after its end, they hide only its length.
        if i > 0 and counts[i - 1] != counts[i] - 1 and x - counts[i] < 0.1 and counts[i] % R != 0:
            findings.append("gap at sample %d begins after missing pictures; not measured" % start)
            continue
        length_hidden = counts[j] - counts[i] != j - i or (
            j + 1 < len(counts) and counts[j + 1] != counts[j] + 1 and end_x - counts[j] > 0.9)
        if not length_hidden and abs(length - expected) > max_offset * spf + step // 2:
            findings.append("FAIL gap at frame %d (timecode frame %s) lasts %d samples, second %d "
                            "needs %d: the audio is off by whole seconds" %
                            (i, counts[i], length, second, expected))
            offsets.append(float("inf"))
            continue
        offsets.append(offset)
        seconds_with_gap.add(second)
        if abs(offset) > max_offset:
            findings.append("FAIL gap of second %d begins %.2f frames from its frame (file frame %d)" %
                            (second, offset, i))

    # Every second begun by a picture whose audio is whole in the file has its gap.
    last_sample_frame = position(total - 1)[0]
    first_sample_frame = position(0)[0]
    for i, c in enumerate(counts):
        if c % R or c / R in seconds_with_gap:
            continue
        if c - 1 < first_sample_frame or c + (10 * step) / spf + 1 > last_sample_frame:
            continue
        if i > 0 and counts[i - 1] != c - 1:
            continue  # the frame before is missing: the gap may be cut
        findings.append("FAIL no gap for second %d at file frame %d" % (c // R, i))
        offsets.append(float("inf"))

    worst = max((abs(o) for o in offsets), default=0.0)
    ok = not any(f.startswith("FAIL") for f in findings)
    return ok, {"gaps": len(seconds_with_gap), "worst_offset_frames": worst, "frames": len(pts),
                "findings": findings}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("movie")
    parser.add_argument("--max-offset", type=float, default=1.0, help="frames (default 1)")
    parser.add_argument("--json", action="store_true", help="print the result as JSON")
    args = parser.parse_args()
    try:
        ok, result = check(args.movie, args.max_offset)
    except (RuntimeError, OSError, ValueError, KeyError) as e:
        print("error: %s" % e, file=sys.stderr)
        return 2
    if args.json:
        print(json.dumps(dict(result, ok=ok)))
    else:
        for f in result["findings"]:
            print(f)
        print("gaps %d worst_offset_frames %.2f frames %d %s" %
              (result["gaps"], result["worst_offset_frames"], result["frames"], "ok" if ok else "FAIL"))
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
