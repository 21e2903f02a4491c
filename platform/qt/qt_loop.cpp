// The main loop and the task queue that other threads post into.
#include <QApplication>
#include <QSocketNotifier>

#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "backend/backend.h"
#include "backend/events.h"
#include "qt/qt_internal.h"
#include "qt/qt_state.h"

namespace kits::backend {

// The hidden receiver in the main thread. Tasks posted from any thread wait
// in a queue of its own under a standard mutex, swapped out and run outside
// the lock; an eventfd watched by the main loop wakes it up. The hand-over
// of a task is thus visible to the thread sanitizer (which cannot see Qt's
// own locks), and the kits' work never runs inside Qt's posted-event pass.
class MainReceiver {
public:
    explicit MainReceiver(BApplication* app)
        : app_(app), fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), notifier_(fd_, QSocketNotifier::Read) {
        QObject::connect(&notifier_, &QSocketNotifier::activated, [this] { Run(); });
    }
    ~MainReceiver() { close(fd_); }

    void Post(std::function<void()> task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        Wake();
    }

    void WakeForApplication() {
        drain_app_ = true;
        Wake();
    }

    // Runs what is waiting; also called directly before the toolkit stops.
    void Run() {
        eventfd_t ignored;
        eventfd_read(fd_, &ignored);
        wake_pending_ = false;
        std::vector<std::function<void()>> tasks;
        {
            std::lock_guard lock(mutex_);
            tasks.swap(tasks_);
        }
        for (auto& task : tasks) task();
        if (drain_app_.exchange(false) && app_ != nullptr) events::MainLoopWoke();
    }

private:
    void Wake() {
        if (!wake_pending_.exchange(true)) eventfd_write(fd_, 1);
    }

    BApplication* app_;
    int fd_;
    QSocketNotifier notifier_;
    std::mutex mutex_;
    std::vector<std::function<void()>> tasks_;
    std::atomic<bool> wake_pending_{false};
    std::atomic<bool> drain_app_{false};
};

void StartTaskQueue(BApplication* app) {
    Backend().receiver = new MainReceiver(app);
}

void RunPendingTasks() {
    if (MainReceiver* receiver = Backend().receiver.load()) receiver->Run();
}

void StopTaskQueue() {
    delete Backend().receiver.exchange(nullptr);
}

void RunLoop() {
    KITS_ASSERT_MAIN_THREAD();
    if (Backend().receiver.load() == nullptr) return;
    Backend().looping = true;
    QApplication::exec();
    Backend().looping = false;
}

bool LoopRunning() { return Backend().looping.load(); }

void QuitLoop() {
    Post([] { QCoreApplication::exit(0); });
}

void WakeApplication() {
    if (MainReceiver* receiver = Backend().receiver.load()) receiver->WakeForApplication();
}

bool Post(std::function<void()> task) {
    MainReceiver* receiver = Backend().receiver.load();
    if (receiver == nullptr) return false;
    receiver->Post(std::move(task));
    return true;
}

}  // namespace kits::backend
