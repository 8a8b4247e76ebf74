// An add of one entry to a playlist file of 16 MiB (the most a list may
// hold), which keeps every other byte, beside the same work without any
// parsing: a streaming copy of the file into a new file renamed over it.
// The lists: a WPL document of ~120,000 small "media" elements, the same
// as an M3U list, and a WPL document whose one entry is 16 MiB long.
//
// Counters per run: "edit_s" and "copy_s" (mean seconds of each), "ratio"
// (edit / copy), and "edit_peak_mib" / "copy_peak_mib": how far the
// process's resident memory rose above what it held before the operation,
// at its peak (VmHWM, reset through /proc/self/clear_refs before each).
#include "KxBenchMemory.h"
#include "KxPlaylistFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace Kx::FileSystem;

namespace {

constexpr qint64 kListBytes = 16 * 1024 * 1024;

QByteArray BigList(int kind)
{
    QByteArray text;
    text.reserve(kListBytes);
    if (kind == 2) {
        text = "<?wpl version=\"1.0\"?><smil><body><seq>\n <media src=\"/";
        text += QByteArray(kListBytes - 200, 'x');
        text += "\"/>\n</seq></body></smil>\n";
        return text;
    }
    const bool wpl = kind == 0;
    text = wpl ? "<?wpl version=\"1.0\"?>\n<smil>\n <body>\n  <seq>\n" : "#EXTM3U\r\n";
    const QByteArray tail = wpl ? "  </seq>\n </body>\n</smil>\n" : "";
    for (int i = 0;; ++i) {
        const QByteArray path = "/music/album " + QByteArray::number(i % 97) + "/track " + QByteArray::number(i) + ".mp3";
        const QByteArray entry = wpl ? "   <media src=\"" + path + "\"/>\n" : "#EXTINF:1,T\r\n" + path + "\r\n";
        if (text.size() + entry.size() + tail.size() + 200 > kListBytes)
            break;
        text += entry;
    }
    return text + tail;
}

bool StreamingCopy(const QString& path)
{
    QFile in(path);
    QFile out(path + QStringLiteral(".copy"));
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    char block[64 * 1024];
    for (;;) {
        const qint64 n = in.read(block, sizeof block);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (out.write(block, n) != n)
            return false;
    }
    if (!out.flush())
        return false;
    out.close();
    return QFile::remove(path) && QFile::rename(path + QStringLiteral(".copy"), path);
}

template <class Op>
bool Measure(Op op, double* seconds, double* peakMib)
{
    if (!KxBench::ResetPeak(KxBench::Self()))
        return false;
    const long base = KxBench::StatusKiB(KxBench::Self(), "VmRSS");
    const auto start = std::chrono::steady_clock::now();
    const bool ok = op();
    *seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double peak = (KxBench::StatusKiB(KxBench::Self(), "VmHWM") - base) / 1024.0;
    *peakMib = std::max(*peakMib, peak);
    return ok;
}

void BM_PlaylistAdd(benchmark::State& state)
{
    const int kind = int(state.range(0));
    QTemporaryDir dir;
    const QString path = dir.path() + (kind == 1 ? QStringLiteral("/Big.m3u") : QStringLiteral("/Big.wpl"));
    {
        const QByteArray list = BigList(kind);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(list) != list.size()) {
            state.SkipWithError("the list cannot be written");
            return;
        }
    }
    const PlaylistEntryFilter keepAll = [](const QString&) { return false; };
    double editS = 0, copyS = 0, editPeak = 0, copyPeak = 0;
    int n = 0;
    for (auto _ : state) {
        // Each edit adds one entry and removes it again, so that every
        // iteration edits a list of the same size.
        const QString entry = QStringLiteral("/music/new/track %1.mp3").arg(n);
        const PlaylistEntryFilter removeIt = [&](const QString& e) { return e == entry; };
        const bool edited = Measure([&] { return Succeeded(EditPlaylistFile(path, kind == 1 ? PlaylistFormat::M3u : PlaylistFormat::Wpl, {entry}, keepAll)); },
                                    &editS, &editPeak);
        const bool copied = Measure([&] { return StreamingCopy(path); }, &copyS, &copyPeak);
        const bool undone = Succeeded(EditPlaylistFile(path, kind == 1 ? PlaylistFormat::M3u : PlaylistFormat::Wpl, {}, removeIt));
        if (!edited || !copied || !undone) {
            state.SkipWithError("an edit or the copy failed");
            return;
        }
        ++n;
    }
    if (n == 0)
        return;
    state.counters["edit_s"] = editS / n;
    state.counters["copy_s"] = copyS / n;
    state.counters["ratio"] = copyS > 0 ? editS / copyS : 0;
    state.counters["edit_peak_mib"] = editPeak;
    state.counters["copy_peak_mib"] = copyPeak;
}

} // namespace

BENCHMARK(BM_PlaylistAdd)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"wpl0_m3u1_hugeentry2"})->Iterations(5)->Unit(benchmark::kMillisecond);
