// Test codec plug-ins (MediaPluginIds.h). Built without KX_TEST_FFMPEG: the
// byte codec, which upper-cases its input. Built with KX_TEST_FFMPEG (the
// path of the ffmpeg program): a WAV codec that runs ffmpeg, without a
// shell, to make an MP3 file.
#include "KxCodecPluginItf.h"
#include "KxMediaIds.h"
#include "KxString.h"
#include "MediaPluginIds.h"
#include "TestPluginObjects.h"

#include <cstdio>
#include <string>

#ifdef KX_TEST_FFMPEG
#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>
#endif

using namespace KxTestPlugins;

namespace {

// A null string, or one without text, turns into an empty path, so the conversion fails on opening
// the file rather than on a null pointer.
std::string Utf8(IKxString* text)
{
    return text && text->GetString() ? Kx::ToUtf8String(text->GetString()) : std::string();
}

#ifndef KX_TEST_FFMPEG
// Each branch of this #if defines kClass, kSourceFormat and Convert. The codec class and the
// exports below use only these three names, so they serve both builds unchanged.
constexpr Kx::Guid kClass = kByteCodecClass;
constexpr Kx::Guid kSourceFormat = kFormatTestText;

// Reads the whole input before it opens the output, so a missing input leaves no output file.
// Input "abc" gives "ABC"; "!abcd" has 5 bytes, so 5 / 2 = 2 of them, "!A", are written before
// EKX_FAILED. An empty input gives an empty output and KX_OK.
Kx::Result Convert(const std::string& in, const std::string& out)
{
    std::FILE* source = std::fopen(in.c_str(), "rb");
    if (!source)
        return Kx::EKX_FILE_OPENING_FAILED;
    std::string bytes;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, source)) > 0;)
        bytes.append(buffer, n);
    std::fclose(source);
    const bool fail = !bytes.empty() && bytes[0] == '!';
    std::FILE* target = std::fopen(out.c_str(), "wb");
    if (!target)
        return Kx::EKX_FILE_OPENING_FAILED;
    // Only ASCII a to z change; the bytes of multi-byte characters fall outside the range and stay
    // as they are.
    for (char& c : bytes)
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    // A failing conversion leaves a partial output behind for the engine
    // to clean up.
    const size_t size = fail ? bytes.size() / 2 : bytes.size();
    const bool written = std::fwrite(bytes.data(), 1, size, target) == size;
    // Buffered bytes may reach the disk only on closing, so a full disk can show up here first.
    // The file is closed before the result is chosen, on the failing path too.
    const bool closed = std::fclose(target) == 0;
    if (fail)
        return Kx::EKX_FAILED;
    return written && closed ? Kx::KX_OK : Kx::EKX_FAILED;
}
#else
constexpr Kx::Guid kClass = kFfmpegCodecClass;
constexpr Kx::Guid kSourceFormat = Kx::Media::kFormatWav;

Kx::Result Convert(const std::string& in, const std::string& out)
{
    std::string program = KX_TEST_FFMPEG;
    // "file:" keeps ffmpeg from reading anything else into the names.
    std::string args[] = {program, "-nostdin", "-loglevel", "error", "-y", "-f", "wav", "-i", "file:" + in,
                          "-f", "mp3", "file:" + out};
    // One slot more than args, all null at first: posix_spawn finds the end of the list by the
    // null after the last argument. The pointers lead into args, which must stay unchanged until
    // the spawn returns.
    char* argv[std::size(args) + 1] = {};
    for (size_t i = 0; i < std::size(args); ++i)
        argv[i] = args[i].data();
    char* envp[] = {nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error number instead of setting errno, and it does not search PATH,
    // so program has to be a path.
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp) != 0)
        return Kx::EKX_FAILED;
    int status = 0;
    // A signal can interrupt the wait; trying again keeps the result from being given while ffmpeg
    // is still writing.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return Kx::EKX_FAILED;
    }
    // A process ended by a signal has no exit code, so WIFEXITED is tested first and such an end
    // counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? Kx::KX_OK : Kx::EKX_FAILED;
}
#endif

class TestCodec : public CKxSingleInterfaceT<ICodecPlugin> {
public:
    Kx::Result Convert(IKxString* inputPath, Kx::Guid inputFormat, IKxString* outputPath, Kx::Guid,
                       IKxParamList*, IKxTranscodingNtf*) override
    {
        // The target format, the parameters and the notification object are ignored: what comes
        // out depends on the build alone.
        if (!inputPath || !outputPath || inputFormat != kSourceFormat)
            return Kx::EKX_INVALID_PARAMETER;
        // The leading :: picks the free function above; a plain Convert would find this method.
        return Kx::Guard([&] { return ::Convert(Utf8(inputPath), Utf8(outputPath)); });
    }
    Kx::Result QueryCodec(Kx::Guid format, void**) override
    {
        // The answer lies in the result alone; the output pointer is never written.
        return format == kSourceFormat ? Kx::KX_OK : Kx::EKX_NOT_SUPPORTED;
    }
    Kx::Result QueryCodecFormat(Kx::Guid format, Kx::Guid, void**) override { return QueryCodec(format, nullptr); }
};

} // namespace

KX_PLUGIN_EXPORT Kx::Result KxRegister(IKxPluginRegister* registrar)
{
    return Kx::Guard([&] {
        // A null registrar needs no check here: Registrations turns it into EKX_INVALID_POINTER
        // when Add is called.
        Registrations done(registrar);
        CKxPtr<CKxParamList> params(new CKxParamList());
        SetGuidParam(params, Kx::Plugin::kParamType, Kx::Media::kTypeAudio);
        SetGuidParam(params, Kx::Plugin::kParamFormat, kSourceFormat);
        done.Add(Kx::Plugin::kCategoryCodec, kClass, params);
        return done.Result();
    });
}

KX_PLUGIN_EXPORT Kx::Result KxLoadObject(Kx::Guid classId, Kx::Guid iid, void** out)
{
    if (!out)
        return Kx::EKX_INVALID_POINTER;
    if (classId != kClass)
        return Kx::EKX_NOT_FOUND;
    return Kx::Guard([&] {
        CKxPtr<TestCodec> codec(new TestCodec());
        return codec->QueryInterface(iid, out);
    });
}
