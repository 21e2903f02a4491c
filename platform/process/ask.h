// One question to a display on a fresh connection, as the probes ask it.
// Internal to process/.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <cstddef>

#include "process/process.h"

namespace kits::process {

// Sends `request` on the fresh connection `fd` and waits at most `wait_ms`
// for the first byte of an answer: any byte (kAnswers), nothing within the
// wait (kSilent), the connection closed unanswered (kGone), kUnknown when
// the question cannot be asked for another reason. System calls only, so
// signal handlers may ask.
inline Answer AskOnce(int fd, const void* request, std::size_t size, int wait_ms) {
    ssize_t n;
    do n = send(fd, request, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EPIPE || errno == ECONNRESET ? Answer::kGone : Answer::kUnknown;
    pollfd entry = {fd, POLLIN, 0};
    int ready;
    do ready = poll(&entry, 1, wait_ms);
    while (ready < 0 && errno == EINTR);
    if (ready < 0) return Answer::kUnknown;
    if (ready == 0) return Answer::kSilent;
    char byte;
    do n = recv(fd, &byte, 1, 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) return Answer::kAnswers;
    return n == 0 || errno == ECONNRESET ? Answer::kGone : Answer::kUnknown;
}

}  // namespace kits::process
