/*
 * Starts a child with its standard output on a pipe, gathers that output until the pipe closes or
 * time runs out, then reaps the child. Standard error is not redirected, so the child's messages
 * go where this process's do. Each failure is told in error, and ok is set only at the very end.
 */
#include "fps_spawn.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

extern char** environ;

namespace fps {

namespace {

using Clock = std::chrono::steady_clock;

// This process's environment, less `unset`, plus `set`.
std::vector<std::string> Environment(const std::vector<std::string>& unset, const std::vector<std::string>& set) {
    std::vector<std::string> env;
    // The '=' must follow the name at once, so PATH does not match PATH_EXTRA=1.
    auto named = [](const std::string& entry, const std::string& name) {
        return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
    };
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool drop = false;
        for (const std::string& name : unset) drop = drop || named(entry, name);
        // An inherited variable gives way to the new one, so the child does not see the name
        // twice. The name ends at the first '=': GLIBC_TUNABLES=glibc.malloc.top_pad=67108864 is
        // cut to GLIBC_TUNABLES.
        for (const std::string& item : set) drop = drop || named(entry, item.substr(0, item.find('=')));
        if (!drop) env.push_back(entry);
    }
    env.insert(env.end(), set.begin(), set.end());
    return env;
}

// The pointers lead into the given strings, which must stay alive and unchanged until the spawn;
// the null marks the end of the list.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

Captured RunCaptured(const std::vector<std::string>& args, const std::vector<std::string>& unset,
                     const std::vector<std::string>& set, double timeout_s) {
    Captured result;
    int out[2];
    if (pipe(out) != 0) {
        result.error = "pipe failed";
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> argv_strings = args, env_strings = Environment(unset, set);
    std::vector<char*> argv = Pointers(argv_strings), envp = Pointers(env_strings);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent's write end has to go, or read would never see the end of the output.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        result.error = "cannot start " + args[0] + ": " + std::strerror(spawned);
        return result;
    }

    // Its output until it closes, within the bound.
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeout_s));
    bool timed_out = false;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            timed_out = true;
            break;
        }
        pollfd fd{out[0], POLLIN, 0};
        // Waiting at most a second at a time, a quiet or interrupted poll goes back to the
        // deadline check.
        if (poll(&fd, 1, int(std::min<long long>(left, 1000))) <= 0) continue;
        char buffer[512];
        const ssize_t n = read(out[0], buffer, sizeof buffer);
        if (n <= 0) break;
        result.output.append(buffer, size_t(n));
    }
    close(out[0]);
    // Killing comes before waitpid, which would otherwise wait for a child that is still running.
    if (timed_out) kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // The status shown is the raw one from waitpid: an exit code of 1 appears as 256.
    if (timed_out)
        result.error = args[0] + " did not finish in time";
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        result.error = args[0] + " failed (status " + std::to_string(status) + ")";
    else
        result.ok = true;
    return result;
}

}  // namespace fps
