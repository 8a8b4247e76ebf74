// The JPEG/EXIF reader against exiftool on the same machine, in the same
// run, taking turns going first: 1,000 camera-size JPEGs (4000 x 3000, the
// tags a camera writes, a 160 x 120 EXIF thumbnail), each read from its file
// into a fresh object, against one `exiftool -fast2 -j` run over all 1,000.
//
// The 1,000 files are hard links to one picture: both readers open each
// name and read its head, so the page cache serves both alike, and the
// folder costs one picture of disk. The folder is removed at the end.
//
// Counters: files per second for each, exiftool time / our time (above 1.0:
// faster than exiftool; exiftool pays its start-up once per run, which over
// 1,000 files is a small share), and the bytes our reader read per file
// against the file's size.

#include "KxBenchFolder.h"
#include "KxGenObject.h"
#include "KxImageReaders.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr int kFiles = 1000;

double Seconds(std::chrono::steady_clock::time_point from)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Runs `argv` with standard output to /dev/null; aborts unless it ends with 0.
void Run(const std::vector<std::string>& argv)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ) != 0)
        std::abort();
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
}

// A read-only content stream over a file, counting the bytes it hands out.
class FileStream : public CKxSingleInterfaceT<IKxResStream> {
public:
    explicit FileStream(const std::string& path) : m_fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~FileStream() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Kx::Result GetSize(uint64_t* size) override
    {
        struct stat st {};
        if (m_fd < 0 || ::fstat(m_fd, &st) != 0)
            return Kx::EKX_FAILED;
        *size = static_cast<uint64_t>(st.st_size);
        return Kx::KX_OK;
    }
    Kx::Result SetSize(uint64_t) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Read(uint32_t* len, void* dst, uint32_t) override
    {
        const ssize_t n = ::pread(m_fd, dst, *len, static_cast<off_t>(m_position));
        if (n < 0)
            return Kx::EKX_FAILED;
        *len = static_cast<uint32_t>(n);
        m_position += static_cast<uint64_t>(n);
        bytesRead += static_cast<uint64_t>(n);
        return Kx::KX_OK;
    }
    Kx::Result Write(uint32_t*, const void*) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Seek(uint64_t pos) override
    {
        m_position = pos;
        return Kx::KX_OK;
    }
    Kx::Result Flush(uint32_t) override { return Kx::KX_OK; }
    Kx::Result GetStreamInfo(uint32_t, IKxVariant*) override { return Kx::EKX_NOT_SUPPORTED; }
    Kx::Result Close() override { return Kx::KX_OK; }
    Kx::Result SetTransferNotifications(IKxUnknown*) override { return Kx::KX_OK; }

    uint64_t bytesRead = 0;

private:
    int m_fd;
    uint64_t m_position = 0;
};

double TimeOurs(const std::vector<std::string>& files, uint64_t* bytesRead)
{
    const auto start = std::chrono::steady_clock::now();
    for (const std::string& file : files) {
        CKxPtr<FileStream> stream(new FileStream(file));
        CKxPtr<CKxGenObject> object(new CKxGenObject());
        EXIFParser reader(object);
        if (reader.Parse(stream) != Kx::Parsers::kImageDone || reader.Thumbnail.empty())
            std::abort();
        *bytesRead += stream->bytesRead;
    }
    return Seconds(start);
}

double TimeExiftool(const std::vector<std::string>& files)
{
    std::vector<std::string> argv{"exiftool", "-q", "-fast2", "-j"};
    argv.insert(argv.end(), files.begin(), files.end());
    const auto start = std::chrono::steady_clock::now();
    Run(argv);
    return Seconds(start);
}

void BM_JpegExifAgainstExiftool(benchmark::State& state)
{
    KxBenchFolder folder("kx-image-bench");
    const std::string picture = folder.path + "/camera.jpg";
    const std::string thumb = folder.path + "/thumb.jpg";
    Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=4000x3000", "-frames:v", "1", "-q:v",
         "3", picture});
    Run({"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=160x120", "-frames:v", "1", thumb});
    Run({"exiftool", "-q", "-overwrite_original", "-Make=Kestrel Optics", "-Model=KX-100", "-XResolution=300",
         "-YResolution=300", "-ResolutionUnit=inches", "-Orientation#=1", "-DateTimeOriginal=2019:07:14 09:30:00",
         "-ModifyDate=2019:07:14 09:30:00", "-ExposureTime=1/125", "-FNumber=5.6", "-ISO=200", "-GPSLatitude=52.5",
         "-GPSLatitudeRef=N", "-GPSLongitude=13.25", "-GPSLongitudeRef=E", "-ThumbnailImage<=" + thumb, picture});
    std::vector<std::string> files;
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(folder.path + "/img" + std::to_string(i) + ".jpg");
        std::filesystem::create_hard_link(picture, files.back());
    }
    const double fileSize = static_cast<double>(std::filesystem::file_size(picture));

    uint64_t warm = 0;
    TimeOurs(files, &warm);
    TimeExiftool(files); // warm caches and code for both
    double ours = 0, tool = 0;
    uint64_t bytesRead = 0;
    bool oursFirst = true;
    for (auto _ : state) {
        double o = 0, t = 0;
        if (oursFirst) {
            o = TimeOurs(files, &bytesRead);
            t = TimeExiftool(files);
        } else {
            t = TimeExiftool(files);
            o = TimeOurs(files, &bytesRead);
        }
        oursFirst = !oursFirst;
        state.SetIterationTime(o);
        ours += o;
        tool += t;
    }
    const double runs = static_cast<double>(state.iterations());
    state.counters["ours_files_per_s"] = kFiles * runs / ours;
    state.counters["exiftool_files_per_s"] = kFiles * runs / tool;
    state.counters["ratio_exiftool_over_ours"] = tool / ours;
    state.counters["bytes_read_per_file"] = static_cast<double>(bytesRead) / (kFiles * runs);
    state.counters["file_bytes"] = fileSize;
}

} // namespace

BENCHMARK(BM_JpegExifAgainstExiftool)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
