// The one way the kits write their last words (process/process.h): all of
// a text reaches whatever the descriptor is, or the write gives up within
// its bound when nobody takes it or the descriptor refuses it; the
// descriptor's own flags stay as they were (a standard error's description
// is shared with the parent).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "process/process.h"
#include "watchdog.h"

namespace {

using kits::process::WriteAll;

// A text of `size` bytes that shows where each byte belongs.
std::string Text(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = char('a' + (i * 7 + i / 251) % 26);
    return text;
}

bool NonBlocking(int fd) { return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0; }

// Reads `fd` to its end.
std::string ReadAll(int fd) {
    std::string text;
    char buffer[8192];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return text;
        text.append(buffer, size_t(n));
    }
}

// Fills what `fd` writes to until it takes no more, through a description
// of its own, so that `fd`'s own flags stay as they are.
void Fill(int fd) {
    const int own = open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    const int out = own >= 0 ? own : fd;
    const std::string block(4096, 'x');
    for (;;) {
        const ssize_t n = own >= 0 ? write(out, block.data(), block.size())
                                   : send(out, block.data(), block.size(), MSG_DONTWAIT);
        if (n <= 0) break;
    }
    if (own >= 0) close(own);
}

struct Channel {
    int write_end = -1;
    int read_end = -1;
};

Channel Pipe() {
    int fds[2];
    EXPECT_EQ(pipe2(fds, O_CLOEXEC), 0);
    return {fds[1], fds[0]};
}

Channel SocketPair() {
    int fds[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {fds[0], fds[1]};
}

struct Kind {
    const char* name;
    Channel (*make)();
};
const Kind kChannels[] = {{"pipe", Pipe}, {"socket", SocketPair}};

class WriteAllTest : public testing::Test {
protected:
    // A reader that has gone must fail the write, not end the test.
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};

// With a reader, every byte arrives in order, however much more it is than
// the channel holds at once; a blocking descriptor stays blocking.
TEST_F(WriteAllTest, DeliversAllToAReader) {
    Watchdog watchdog(std::chrono::seconds(60), "the reader");
    for (const Kind& kind : kChannels) {
        for (const size_t size : {size_t(1), size_t(4096), size_t(300'000)}) {
            SCOPED_TRACE(testing::Message() << kind.name << ", " << size << " bytes");
            const Channel channel = kind.make();
            std::string received;
            std::thread reader([&] { received = ReadAll(channel.read_end); });
            const std::string text = Text(size);
            EXPECT_TRUE(WriteAll(channel.write_end, text.data(), text.size(), 20'000));
            EXPECT_FALSE(NonBlocking(channel.write_end));
            close(channel.write_end);
            reader.join();
            close(channel.read_end);
            EXPECT_EQ(received, text);
        }
    }
}

TEST_F(WriteAllTest, DeliversAllToAFile) {
    const int fd = memfd_create("write_all", MFD_CLOEXEC);
    ASSERT_GE(fd, 0);
    const std::string text = Text(200'000);
    EXPECT_TRUE(WriteAll(fd, text.data(), text.size()));
    std::string written(text.size() + 1, '\0');
    EXPECT_EQ(pread(fd, written.data(), written.size(), 0), ssize_t(text.size()));
    written.resize(text.size());
    EXPECT_EQ(written, text);
    close(fd);
}

// Nobody takes anything: false once the bound has passed, instead of a
// wait for ever (the watchdog ends a hang); the descriptor's flags as they
// were.
TEST_F(WriteAllTest, GivesUpOnAFullChannelNobodyReads) {
    Watchdog watchdog(std::chrono::seconds(60), "a write that should give up");
    for (const Kind& kind : kChannels) {
        SCOPED_TRACE(kind.name);
        const Channel channel = kind.make();
        Fill(channel.write_end);
        const std::string text = Text(100);
        EXPECT_FALSE(WriteAll(channel.write_end, text.data(), text.size(), 200));
        EXPECT_FALSE(NonBlocking(channel.write_end));
        close(channel.write_end);
        close(channel.read_end);
    }
}

// A descriptor that refuses the write: false at once.
TEST_F(WriteAllTest, FailsWhereTheWriteFails) {
    Watchdog watchdog(std::chrono::seconds(60), "a write that should fail");
    for (const Kind& kind : kChannels) {
        SCOPED_TRACE(std::string(kind.name) + " whose reader has gone");
        const Channel channel = kind.make();
        close(channel.read_end);
        const std::string text = Text(100);
        EXPECT_FALSE(WriteAll(channel.write_end, text.data(), text.size(), 20'000));
        close(channel.write_end);
    }
    SCOPED_TRACE("a closed descriptor");
    const Channel channel = Pipe();
    close(channel.write_end);
    close(channel.read_end);
    const std::string text = Text(100);
    EXPECT_FALSE(WriteAll(channel.write_end, text.data(), text.size(), 20'000));
}

}  // namespace
