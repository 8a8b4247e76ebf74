// The picture utilities against the command-line tools that do the same job
// on the same machine, in the same run, taking turns going first:
//
//   thumbnail   a 4000 x 3000 JPEG (in memory) to its 128 x 96 JPEG thumbnail,
//               against `djpeg -scale 1/8 big.jpg | cjpeg > /dev/null`
//   frame grab  the frame at 0.5 s of a 640 x 480 clip to its thumbnail and
//               full-size JPEG, against `ffmpeg -ss 0.5 -i clip -frames:v 1`
//
// Counters: milliseconds per picture for each and tool time / our time
// (above 1.0: faster than the tool). The tools run from argument vectors.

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

double TimeFfmpeg(const std::string& clip, const std::string& out)
{
    const auto start = std::chrono::steady_clock::now();
    Run({"ffmpeg", "-v", "error", "-y", "-ss", "0.5", "-i", clip, "-frames:v", "1", out});
    return Seconds(start);
}

// Runs ours and the tool's once each per iteration, taking turns going first.
template <class Ours, class Tool>
void Against(benchmark::State& state, Ours ours, Tool tool)
{
    ours();
    tool(); // warm caches and code for both
    double oursTotal = 0, toolTotal = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        double o = 0, t = 0;
        if (oursFirst) {
            o = ours();
            t = tool();
        } else {
            t = tool();
            o = ours();
        }
        oursFirst = !oursFirst;
        state.SetIterationTime(o);
        oursTotal += o;
        toolTotal += t;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = oursTotal / n * 1000;
    state.counters["tool_ms"] = toolTotal / n * 1000;
    state.counters["ratio_tool_over_ours"] = toolTotal / oursTotal;
}

void BM_Thumbnail12MpJpegAgainstDjpegCjpeg(benchmark::State& state)
{
    KxBenchFolder folder("kx-pictures-bench");
    const std::string picture = folder.path + "/big.jpg";
    Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=4000x3000", "-frames:v", "1", "-q:v",
         "3", picture});
    CKxImageUtility utility;
    Against(state, [&] { return TimeOurThumbnail(utility, picture); }, [&] { return TimeDjpegCjpeg(picture); });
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
    Against(state, [&] { return TimeOurGrab(utility, wide); }, [&] { return TimeFfmpeg(clip, out); });
}

} // namespace

BENCHMARK(BM_Thumbnail12MpJpegAgainstDjpegCjpeg)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameGrabAgainstFfmpeg)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
