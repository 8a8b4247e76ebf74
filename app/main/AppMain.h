#pragma once
// The exports of libTandrelMain.so.
extern "C" {
// Start-up, event loop and exit path; the exit code (-4: an update was
// installed, start again).
int appMain(int argc, char** argv);
// The version text, NUL-terminated; valid until the calling thread's next call.
const char* get_version();
}
