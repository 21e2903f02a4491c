#include "fps_reference.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fps {

namespace {

using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

}  // namespace

ReferenceResult RunReference(const Options& options) {
    ReferenceResult result;
    int out[2];
    if (pipe(out) != 0) {
        result.error = "pipe failed";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string seconds = std::to_string(options.seconds), warmup = std::to_string(options.warmup);
    std::vector<char*> args = {const_cast<char*>(options.reference.c_str()),
                               const_cast<char*>("--seconds"),
                               const_cast<char*>(seconds.c_str()),
                               const_cast<char*>("--warmup"),
                               const_cast<char*>(warmup.c_str()),
                               nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, options.reference.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        result.error = "cannot start " + options.reference + ": " + std::strerror(spawned);
        return result;
    }

    // Its output until it closes, within a generous bound.
    const auto deadline = Clock::now() + Seconds(options.warmup + options.seconds + 30);
    std::string text;
    bool timed_out = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd fd{out[0], POLLIN, 0};
        if (poll(&fd, 1, int(std::min<long long>(left, 1000))) <= 0) continue;
        char buffer[512];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, size_t(n));
    }
    close(out[0]);
    if (timed_out) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    if (timed_out) {
        result.error = "the reference did not finish in time";
        return result;
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        result.error = "the reference failed (status " + std::to_string(status) + ")";
        return result;
    }
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (std::sscanf(line.c_str(),
                        "reference %lf fps (%ld frames in %lf s, process CPU %lf s, thread CPU %lf s,"
                        " minor faults %ld)",
                        &result.fps, &result.frames, &result.elapsed, &result.cpu, &result.thread_cpu,
                        &result.faults) == 6)
            result.ok = true;
    }
    if (!result.ok) result.error = "no result line from the reference: " + text;
    return result;
}

}  // namespace fps
