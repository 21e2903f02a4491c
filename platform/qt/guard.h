// What keeps the program whole in a hostile environment: its standard
// streams, its quit signals, its one line when it cannot go on, and quiet
// libraries while it starts. No Qt type in it. Internal.
#pragma once

#include <string>

namespace kits::guard {

// Opens the standard streams that are closed (on /dev/null) and catches
// the quit signals (SIGINT, SIGTERM) until the process ends. Programs run
// it before anything else (app/Start.cpp); the application runs it too, in
// case. Once only.
void EarlyStart();
// The read end of the pipe the quit signals write to; a byte waits here
// until the main loop reads it.
int QuitSignalPipe();

// The program's standard error, also while a QuietStart lives.
int ErrorOutput();
// One line on the program's standard error: "<program>: <text>".
void Say(const std::string& text);
// The program cannot start: "<program>: cannot start: <reason>", status 1,
// at once (whatever threads run).
[[noreturn]] void CannotStart(const std::string& reason);
// The program cannot go on: "<program>: <text>", status 1, at once. The first
// thread to call it speaks; any other waits for the end.
[[noreturn]] void Fail(const std::string& text);

// While one lives, what libraries write to standard error is kept aside:
// said afterwards if all goes well, dropped if the program cannot start.
// So a failure to start is the one line alone. Main thread only.
class QuietStart {
public:
    QuietStart();
    ~QuietStart();
    QuietStart(const QuietStart&) = delete;
    QuietStart& operator=(const QuietStart&) = delete;
    // What was written while it lived, so far.
    static std::string Captured();
    // The same, which is then no longer said afterwards.
    static std::string Take();
};

// The file descriptors the program needs at least, counted with a margin:
// with fewer allowed (and no way to raise the limit) it cannot start.
void RequireDescriptors();

// From here to the end of start-up a crash that comes from a lost display
// (a library that met a broken connection) ends the program as a lost
// display does; `connected` tells whether the display still answers.
void WatchCrashes(bool (*connected)());

}  // namespace kits::guard
