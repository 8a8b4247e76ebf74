// The picture utilities against the command-line tools that do the same job
// on the same machine, in the same run, taking turns going first:
//
//   thumbnail   a 4000 x 3000 JPEG (in memory) to its 128 x 96 JPEG thumbnail,
//               against `djpeg -scale 1/8 big.jpg | cjpeg > /dev/null`
//   frame grab  the frame at 0.5 s of a 640 x 480 clip to its thumbnail and
//               full-size JPEG, against `ffmpeg -ss 0.5 -i clip -frames:v 1`
//
// Counters: milliseconds per picture for each and tool time / our time
// (above 1.0: faster than the tool). Ours runs in process; each tool run
// pays for starting its processes, which for ffmpeg is most of its time. So
// the same run also times the tools started with -version (their libraries
// loaded, no work done), and `ratio_net_of_start` compares our time with the
// tool's time less that start-up floor. The tools run from argument vectors.

#include "KxBenchFolder.h"
#include "KxVideoUtility.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Starts `argv` with its standard input and output on the given descriptors
// (-1: /dev/null).
pid_t Spawn(const std::vector<std::string>& argv, int in, int out)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0)
        posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out >= 0)
        posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Wait(pid_t pid)
{
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
}

void Run(const std::vector<std::string>& argv) { Wait(Spawn(argv, -1, -1)); }

std::vector<uint8_t> ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

double TimeOurThumbnail(CKxImageUtility& utility, const std::string& picture)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> bytes = ReadFile(picture);
    if (!utility.ScaleToThumbnail(bytes))
        std::abort();
    benchmark::DoNotOptimize(bytes.data());
    return Seconds(start);
}

double TimeDjpegCjpeg(const std::string& picture)
{
    const auto start = std::chrono::steady_clock::now();
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        std::abort();
    const pid_t decoder = Spawn({"djpeg", "-scale", "1/8", picture}, -1, pipeFds[1]);
    const pid_t encoder = Spawn({"cjpeg", "-quality", "80"}, pipeFds[0], -1);
    close(pipeFds[0]);
    close(pipeFds[1]);
    Wait(decoder);
    Wait(encoder);
    return Seconds(start);
}

double TimeOurGrab(CKxVideoUtility& utility, const std::u16string& clip)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> thumbnail, frame;
    if (utility.GrabVideoFrame(clip, &thumbnail, &frame, false) != Kx::KX_OK || frame.empty())
        std::abort();
    return Seconds(start);
}

// The tools' start-up alone: the programs of the tool's run, started side
// by side as the pipe starts them and asked only for their version.
double TimeStart(const std::vector<std::string>& programs)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<pid_t> started;
    for (const std::string& program : programs)
        started.push_back(Spawn({program, "-version"}, -1, -1));
    for (const pid_t pid : started)
        Wait(pid);
    return Seconds(start);
}

double TimeFfmpeg(const std::string& clip, const std::string& out)
{
    const auto start = std::chrono::steady_clock::now();
    Run({"ffmpeg", "-v", "error", "-y", "-ss", "0.5", "-i", clip, "-frames:v", "1", out});
    return Seconds(start);
}

// Runs ours, the tool's and the tool's start-up floor once each per
// iteration, the order turning round every iteration.
template <class Ours, class Tool, class Floor>
void Against(benchmark::State& state, Ours ours, Tool tool, Floor floor)
{
    ours();
    tool();
    floor(); // warm caches and code for all three
    double totals[3] = {0, 0, 0}; // ours, tool, floor
    int first = 0;
    for (auto _ : state) {
        double times[3] = {0, 0, 0};
        for (int k = 0; k < 3; ++k) {
            const int which = (first + k) % 3;
            times[which] = which == 0 ? ours() : which == 1 ? tool() : floor();
        }
        first = (first + 1) % 3;
        state.SetIterationTime(times[0]);
        for (int k = 0; k < 3; ++k)
            totals[k] += times[k];
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = totals[0] / n * 1000;
    state.counters["tool_ms"] = totals[1] / n * 1000;
    state.counters["tool_start_ms"] = totals[2] / n * 1000;
    state.counters["ratio_tool_over_ours"] = totals[1] / totals[0];
    state.counters["ratio_net_of_start"] = (totals[1] - totals[2]) / totals[0];
}

void BM_Thumbnail12MpJpegAgainstDjpegCjpeg(benchmark::State& state)
{
    KxBenchFolder folder("kx-pictures-bench");
    const std::string picture = folder.path + "/big.jpg";
    Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=4000x3000", "-frames:v", "1", "-q:v",
         "3", picture});
    CKxImageUtility utility;
    Against(state, [&] { return TimeOurThumbnail(utility, picture); }, [&] { return TimeDjpegCjpeg(picture); },
            [] { return TimeStart({"djpeg", "cjpeg"}); });
}

void BM_FrameGrabAgainstFfmpeg(benchmark::State& state)
{
    KxBenchFolder folder("kx-pictures-bench");
    const std::string clip = folder.path + "/clip.mp4";
    Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=640x480:rate=30000/1001", "-t", "1",
         "-pix_fmt", "yuv420p", clip});
    const std::u16string wide(clip.begin(), clip.end()); // the bench folder's path is ASCII
    CKxVideoUtility utility;
    const std::string out = folder.path + "/frame.jpg";
    Against(state, [&] { return TimeOurGrab(utility, wide); }, [&] { return TimeFfmpeg(clip, out); },
            [] { return TimeStart({"ffmpeg"}); });
}

} // namespace

BENCHMARK(BM_Thumbnail12MpJpegAgainstDjpegCjpeg)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameGrabAgainstFfmpeg)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
