#!/usr/bin/env python3
"""Engine against Debian's ffmpeg on the same generated inputs with the same settings.

(a) one job: a 720p 30 s H.264 + AAC file to MPEG-4 Part 2 + MP3 in AVI;
(b) a batch of 8 such files: the engine with Start(8) against 8 ffmpeg processes at once.
Prints both wall times, their ratio and the peak resident memory (for the 8 ffmpeg processes the
sum of their peaks, since they run side by side).
(c) a queue of --queue N such files (default 300) before anything runs: per file, the heap growth,
the resident growth and the wall time of AddInputFile alone, of AddInputFile + SetOutputFile, and
of the libraries' own avformat_open_input + avformat_find_stream_info, each in a fresh process.
(d) turning: the time the engine takes to turn one 1920 x 1080 4:2:0 picture a quarter, beside
ffmpeg's transpose filter on pictures of that size; and the wall time of a portrait phone clip
(1080p H.264 + AAC, coded lying and turned by its track header) against the same pictures coded
upright, to AVI (MPEG-4 Part 2 + MP3) and to MP4 (H.264 + AAC), for the engine and for ffmpeg.

usage: run_bench.py BUILD_DIR [--repeat N] [--keep DIR] [--queue N] [--queue-only] [--turn-only]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

# Settings both sides get. The engine's codecs run one thread each, so ffmpeg gets -threads 1
# for its decoders and encoders.
VIDEO = {"codec": "mpeg4", "bitrate": 2000000, "size": "1280x720", "rate": 30}
AUDIO = {"codec": "libmp3lame", "bitrate": 128000, "rate": 44100, "channels": 2}


def engine_options():
    return ";".join([
        "vcodec=%s" % VIDEO["codec"], "b=%d" % VIDEO["bitrate"], "s=%s" % VIDEO["size"],
        "r=%d" % VIDEO["rate"], "acodec=%s" % AUDIO["codec"], "ab=%d" % AUDIO["bitrate"],
        "ar=%d" % AUDIO["rate"], "ac=%d" % AUDIO["channels"]])


def ffmpeg_command(src, dst):
    return ["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-threads", "1", "-i", src,
            "-threads", "1", "-c:v", VIDEO["codec"], "-b:v", str(VIDEO["bitrate"]), "-s", VIDEO["size"],
            "-r", str(VIDEO["rate"]), "-c:a", AUDIO["codec"], "-b:a", str(AUDIO["bitrate"]),
            "-ar", str(AUDIO["rate"]), "-ac", str(AUDIO["channels"]), "-f", "avi", dst]


def make_input(path):
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error",
                    "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                    "-t", "30", "-ac", "2", "-c:v", "libx264", "-preset", "fast", "-b:v", "3M",
                    "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k", path], check=True)


def run_all(commands):
    """Starts the commands at once: wall time of the whole, the sum and the largest of the peak
    RSS in kB, and the processor time (user + system) in seconds."""
    start = time.monotonic()
    procs = [subprocess.Popen(c, stdout=subprocess.PIPE, stderr=subprocess.PIPE) for c in commands]
    peaks = {}
    outputs = {}
    cpu = 0.0
    for p in procs:
        _, status, usage = os.wait4(p.pid, 0)
        p.returncode = os.waitstatus_to_exitcode(status)
        peaks[p.pid] = usage.ru_maxrss
        cpu += usage.ru_utime + usage.ru_stime
        outputs[p.pid] = (p.stdout.read().decode(), p.stderr.read().decode())
    wall = time.monotonic() - start
    for p in procs:
        if p.returncode != 0:
            sys.exit("failed: %s\n%s%s" % (" ".join(p.args), *outputs[p.pid]))
    return wall, sum(peaks.values()), max(peaks.values()), cpu


def measure(name, engine_cmd, ffmpeg_cmds, repeat):
    best = None
    for _ in range(repeat):
        e_wall, e_rss, _, e_cpu = run_all([engine_cmd])
        f_wall, f_rss, f_max, f_cpu = run_all(ffmpeg_cmds)
        if best is None or e_wall / f_wall < best[0] / best[2]:
            best = (e_wall, e_rss, f_wall, f_rss, f_max, e_cpu, f_cpu)
    e_wall, e_rss, f_wall, f_rss, f_max, e_cpu, f_cpu = best
    print("%s" % name)
    print("  engine: wall %7.2f s  cpu %7.2f s  peak RSS %8.1f MB" % (e_wall, e_cpu, e_rss / 1024))
    print("  ffmpeg: wall %7.2f s  cpu %7.2f s  peak RSS %8.1f MB%s" % (
        f_wall, f_cpu, f_rss / 1024, "" if len(ffmpeg_cmds) == 1 else
        " (sum of %d processes, each at most %.1f MB)" % (len(ffmpeg_cmds), f_max / 1024)))
    print("  engine / ffmpeg: wall %.3f  cpu %.3f  memory %.3f" % (e_wall / f_wall, e_cpu / f_cpu, e_rss / f_rss))


def queue_figures(bench, mode, files):
    out = subprocess.run([bench, "--queue", mode, *files], check=True, capture_output=True, text=True).stdout
    fields = dict(f.split("=", 1) for f in out.split())
    return (float(fields["heap_kb_per_file"]), float(fields["rss_kb_per_file"]), float(fields["ms_per_file"]),
            float(fields["cpu_ms_per_file"]))


def measure_queue(bench, files, repeat):
    """Best of `repeat` runs per mode (the smallest processor time; memory does not vary between
    runs). The modes take turns, so a busy spell of the machine falls on all of them alike."""
    best = {}
    for _ in range(repeat):
        for mode in ("probe", "add", "output"):
            figures = queue_figures(bench, mode, files)
            if mode not in best or figures[3] < best[mode][3]:
                best[mode] = figures
    print("(c) %d files queued, nothing started (per file)" % len(files))
    base = best["probe"]
    labels = {"probe": "open + probe alone", "add": "AddInputFile", "output": "AddInputFile + SetOutputFile"}
    for mode in ("probe", "add", "output"):
        heap, rss, ms, cpu = best[mode]
        print("  %-29s heap %6.1f KB  RSS %6.1f KB  wall %6.2f ms  cpu %6.2f ms   "
              "x%.2f heap  x%.2f RSS  x%.2f wall  x%.2f cpu" % (
                  labels[mode], heap, rss, ms, cpu, heap / base[0], rss / base[1] if base[1] > 0 else 0,
                  ms / base[2], cpu / base[3]))


# (d): the portrait clip, and the settings both sides get per container (the picture keeps its size).
TURN_CLIP = {"size": "1920x1080", "rate": 30, "seconds": 10}
TURN_TARGETS = {
    "AVI": {"suffix": ".avi", "engine": "vcodec=mpeg4;b=8000000;acodec=libmp3lame;ab=128000;ar=44100;ac=2",
            "ffmpeg": ["-c:v", "mpeg4", "-b:v", "8000000", "-c:a", "libmp3lame", "-b:a", "128000", "-ar", "44100",
                       "-ac", "2"]},
    "MP4": {"suffix": ".mp4", "engine": "vcodec=libx264;b=8000000;acodec=aac;ab=128000;ar=44100;ac=2",
            "ffmpeg": ["-c:v", "libx264", "-b:v", "8000000", "-c:a", "aac", "-b:a", "128000", "-ar", "44100",
                       "-ac", "2"]},
}


def make_turn_inputs(folder):
    """The portrait clip coded lying with the track header's quarter turn, and the same pictures
    coded upright (the source turned by ffmpeg before it is encoded alike): both give the encoders
    one picture, so that what differs is the turn. The upright clip is not made from the lying
    one: a second generation is softer, which x264 codes faster, and that would pass for the
    turn's cost."""
    lying = os.path.join(folder, "lying.mp4")
    turned = os.path.join(folder, "portrait.mp4")
    upright = os.path.join(folder, "upright.mp4")

    def encode(picture_filter, out):
        source = "testsrc2=size=%s:rate=%d%s" % (TURN_CLIP["size"], TURN_CLIP["rate"], picture_filter)
        subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i", source,
                        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", str(TURN_CLIP["seconds"]),
                        "-ac", "2", "-c:v", "libx264", "-preset", "fast", "-b:v", "8M", "-pix_fmt", "yuv420p",
                        "-c:a", "aac", out], check=True)

    encode("", lying)
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-i", lying, "-c", "copy",
                    "-metadata:s:v:0", "rotate=90", turned], check=True)
    encode(",transpose=1", upright)
    return upright, turned


def ffmpeg_turn_ms(repeat):
    """ffmpeg's transpose of one 1920 x 1080 4:2:0 picture: the processor time of a run through
    transpose less that of the same run without it, per picture."""
    pictures = 600
    def run(chain):
        cmd = ["ffmpeg", "-nostdin", "-loglevel", "error", "-threads", "1", "-filter_threads", "1",
               "-f", "lavfi", "-i", "color=c=gray:size=1920x1080:rate=30:duration=%d" % (pictures // 30),
               "-vf", chain, "-f", "null", "-"]
        return min(run_all([cmd])[3] for _ in range(max(repeat, 3)))
    return (run("format=yuv420p,transpose=1") - run("format=yuv420p,null")) * 1000.0 / pictures


def measure_turning(bench, work, repeat):
    print("(d) turning")
    fields = dict(f.split("=", 1) for f in subprocess.run(
        [bench, "--turn", "200"], check=True, capture_output=True, text=True).stdout.split())
    print("  one 1920x1080 4:2:0 picture a quarter: engine %.3f ms (%.3f ms in the cache; a plain copy %.3f ms),"
          " ffmpeg's transpose %.3f ms" % (float(fields["turn_ms"]), float(fields["turn_cached_ms"]),
                                            float(fields["copy_ms"]), ffmpeg_turn_ms(repeat)))
    folder = os.path.join(work, "turn")
    os.makedirs(folder, exist_ok=True)
    upright, turned = make_turn_inputs(folder)
    print("  %s %d fps %d s H.264 + AAC shown 1080x1920 by its track header, against the same pictures coded"
          " 1080x1920" % (TURN_CLIP["size"], TURN_CLIP["rate"], TURN_CLIP["seconds"]))
    for name, t in TURN_TARGETS.items():
        walls = {}  # (side, turned): the best wall and processor time
        for _ in range(repeat):
            for clip in (upright, turned):
                engine_out = os.path.join(folder, "engine")
                os.makedirs(engine_out, exist_ok=True)
                ffmpeg_out = os.path.join(folder, "ffmpeg_" + os.path.splitext(os.path.basename(clip))[0] + t["suffix"])
                runs = {
                    "engine": [bench, "-x", t["suffix"], engine_out, t["engine"], clip],
                    "ffmpeg": ["ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-threads", "1", "-i", clip,
                               "-threads", "1", *t["ffmpeg"], ffmpeg_out],
                }
                for side, cmd in runs.items():
                    wall, _, _, cpu = run_all([cmd])
                    key = (side, clip == turned)
                    best = walls.get(key, (wall, cpu))
                    walls[key] = (min(best[0], wall), min(best[1], cpu))
        for side in ("engine", "ffmpeg"):
            (tw, tc), (uw, uc) = walls[(side, True)], walls[(side, False)]
            print("  %s %-6s: turned wall %6.2f s cpu %6.2f s, unturned wall %6.2f s cpu %6.2f s;"
                  " turned / unturned: wall %.3f cpu %.3f" % (name, side, tw, tc, uw, uc, tw / uw, tc / uc))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build_dir")
    ap.add_argument("--repeat", type=int, default=1, help="runs per case; the best ratio is shown")
    ap.add_argument("--keep", help="folder for the inputs and outputs (default: a temporary one)")
    ap.add_argument("--queue", type=int, default=300, help="files in the queue case (c)")
    ap.add_argument("--queue-only", action="store_true", help="run the queue case (c) alone")
    ap.add_argument("--turn-only", action="store_true", help="run the turning case (d) alone")
    args = ap.parse_args()
    bench = os.path.join(os.path.abspath(args.build_dir), "bin", "orvelle_bench")
    if not os.access(bench, os.X_OK):
        sys.exit("%s is missing: build the target orvelle_bench first" % bench)
    work = args.keep or tempfile.mkdtemp(prefix="orvelle-bench-")
    try:
        if args.turn_only:
            measure_turning(bench, work, args.repeat)
            return
        src = os.path.join(work, "in", "clip0.mp4")
        os.makedirs(os.path.dirname(src), exist_ok=True)
        make_input(src)
        batch = [src]
        for i in range(1, 8):
            batch.append(os.path.join(work, "in", "clip%d.mp4" % i))
            shutil.copyfile(src, batch[-1])
        # The queue's files: links to the one clip, each its own name as the user's files are.
        queued = []
        for i in range(args.queue):
            queued.append(os.path.join(work, "in", "queued%d.mp4" % i))
            if not os.path.exists(queued[-1]):
                os.link(src, queued[-1])
        if args.queue_only:
            measure_queue(bench, queued, args.repeat)
            return
        for side in ("engine", "ffmpeg"):
            os.makedirs(os.path.join(work, side), exist_ok=True)
        out = lambda side, s: os.path.join(work, side, os.path.splitext(os.path.basename(s))[0] + ".avi")
        print("inputs: 1280x720 30 fps H.264 + AAC 44.1 kHz stereo, 30 s; outputs: %s %d bit/s + %s %d bit/s, AVI"
              % (VIDEO["codec"], VIDEO["bitrate"], AUDIO["codec"], AUDIO["bitrate"]))
        print("machine: %d processors" % os.cpu_count())
        measure("(a) one job", [bench, "-j", "1", os.path.join(work, "engine"), engine_options(), src],
                [ffmpeg_command(src, out("ffmpeg", src))], args.repeat)
        measure("(b) 8 jobs at once", [bench, "-j", "8", os.path.join(work, "engine"), engine_options(), *batch],
                [ffmpeg_command(s, out("ffmpeg", s)) for s in batch], args.repeat)
        measure_queue(bench, queued, args.repeat)
        measure_turning(bench, work, args.repeat)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
