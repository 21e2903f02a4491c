#include "app/Application.h"

#include <algorithm>
#include <cctype>

#include "app/AppDefs.h"
#include "app/Allocator.h"
#include "app/Internal.h"
#include "app/MessageQueue.h"
#include "app/Private.h"
#include "interface/Window.h"
#include "backend/backend.h"

// A global, as the public API has it (app/Application.h): the program and
// the kits reach the one application through it.
BApplication* be_app = nullptr;

namespace {

// The signature without its MIME prefixes ("application/", "x-"), which say
// nothing of the program. Either prefix in any case.
std::string WithoutMimePrefixes(const char* signature) {
    std::string s = signature ? signature : "";
    auto starts = [&](const char* prefix) {
        const size_t n = std::char_traits<char>::length(prefix);
        if (s.size() < n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
        return true;
    };
    if (starts("application/")) s.erase(0, 12);
    if (starts("x-")) s.erase(0, 2);
    return s;
}

// "tree.Vendor-Product": the first '-' after the tree ends the vendor and
// becomes a separator too, so the id reads tree, vendor, product.
void SeparateVendor(std::string& s) {
    const size_t dot = s.find('.');
    if (dot == std::string::npos) return;
    const size_t vendor = s.find_first_not_of('.', dot);
    const size_t dash = s.find('-', vendor);
    const size_t next_dot = s.find('.', vendor);
    if (dash != std::string::npos && (next_dot == std::string::npos || dash < next_dot)) s[dash] = '.';
}

// Desktop ids are dot-separated elements of [A-Za-z0-9_-], none empty and
// none starting with a digit. The first two elements are the domain part
// of a reverse-DNS name and are lower case (MIME types ignore case).
std::string AsDesktopId(const std::string& s) {
    std::string out, element;
    int elements = 0;
    auto flush = [&] {
        if (element.empty()) return;
        if (std::isdigit(static_cast<unsigned char>(element[0]))) element = "_" + element;
        if (elements < 2)
            for (char& c : element) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!out.empty()) out += '.';
        out += element;
        element.clear();
        ++elements;
    };
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '.')
            flush();
        else if (std::isalnum(u) && u < 0x80)
            element += c;
        else if (c == '-' || c == '_')
            element += c;
        else
            element += '_';
    }
    flush();
    return out;
}

}  // namespace

std::string identity_for_signature(const char* signature) {
    std::string s = WithoutMimePrefixes(signature);
    SeparateVendor(s);
    const std::string id = AsDesktopId(s);
    return id.empty() ? std::string("application") : id;
}

BApplication::BApplication(const char* signature)
    : BLooper(signature), signature_(signature ? signature : "") {
    kits::ConfigureAllocator();
    be_app = this;
    kits::MainThreadBegins();
    kits::backend::StartApplication(this, identity_for_signature(signature));
    SetThread(find_thread(nullptr));
    Queue(kits::Internal::Key())->SetWake([] { kits::backend::WakeApplication(); });
}

BApplication::~BApplication() {
    // Windows still open when the loop has ended are closed here, each by its
    // own thread, before the toolkit goes away.
    for (;;) {
        BWindow* window = nullptr;
        {
            std::lock_guard lock(windows_mutex_);
            if (!windows_.empty()) window = windows_.front();
        }
        if (window == nullptr) break;
        window->Lock();
        window->Quit();
    }
    Queue(kits::Internal::Key())->SetWake(nullptr);
    kits::backend::StopApplication();
    kits::MainThreadEnds();
    if (be_app == this) be_app = nullptr;
}

thread_id BApplication::Run() {
    running_ = true;
    PostMessage(B_READY_TO_RUN);
    kits::backend::RunLoop();
    running_ = false;
    return Thread();
}

void BApplication::Quit() { kits::backend::QuitLoop(); }

bool BApplication::QuitRequested() { return true; }
void BApplication::AboutRequested() {}
void BApplication::ReadyToRun() {}

void BApplication::DispatchMessage(BMessage* message, BHandler* target) {
    if (target != this) {
        BLooper::DispatchMessage(message, target);
        return;
    }
    switch (message->what) {
        case B_QUIT_REQUESTED:
            if (QuitRequested()) StartQuitting();
            break;
        case B_ABOUT_REQUESTED:
            AboutRequested();
            break;
        case B_READY_TO_RUN:
            ReadyToRun();
            break;
        case kits::kQuitLooper:
            Quit();
            break;
        case kits::kWindowRefusedQuit:
            RefuseQuit();
            break;
        default:
            MessageReceived(message);
    }
}

void BApplication::DrainQueue(kits::Badge<kits::Internal>) {
    // One message at a time, never nested: a handler that runs a nested
    // loop (an alert) leaves later messages waiting until it returns.
    if (dispatching_) return;
    kits::MessageQueue::Envelope envelope;
    while (Queue(kits::Internal::Key())->TryTake(envelope)) {
        dispatching_ = true;
        DispatchOne(std::move(envelope.message), envelope.target, envelope.toLooper);
        dispatching_ = false;
    }
}

void BApplication::StartQuitting() {
    // Running windows are asked in their own threads; a window whose thread
    // has not started (never shown) is asked here, as its owner.
    std::vector<BWindow*> idle;
    {
        std::lock_guard lock(windows_mutex_);
        // Held until the program ends (the toolkit's stop lets go), or a
        // window says no.
        if (!quit_pending_) kits::backend::QuitBegins();
        quit_pending_ = true;
        for (BWindow* window : windows_) {
            if (window->Thread() >= 0)
                window->PostMessage(kits::kAppQuitRequest);
            else
                idle.push_back(window);
        }
    }
    for (BWindow* window : idle) {
        window->Lock();
        if (window->QuitRequested()) {
            window->Quit();  // deletes it
        } else {
            window->Unlock();
            RefuseQuit();
        }
    }
    QuitIfDone();
}

void BApplication::RefuseQuit() {
    std::lock_guard lock(windows_mutex_);
    if (quit_pending_) kits::backend::QuitOver();
    quit_pending_ = false;
}

void BApplication::QuitIfDone() {
    bool done;
    {
        std::lock_guard lock(windows_mutex_);
        done = quit_pending_ && windows_.empty() && closing_ == 0;
    }
    if (done) Quit();
}

const char* BApplication::Signature() const { return signature_.c_str(); }

int32 BApplication::CountWindows() const {
    std::lock_guard lock(windows_mutex_);
    return int32(windows_.size());
}

BWindow* BApplication::WindowAt(int32 index) const {
    std::lock_guard lock(windows_mutex_);
    return index >= 0 && size_t(index) < windows_.size() ? windows_[size_t(index)] : nullptr;
}

void BApplication::RegisterWindow(kits::Badge<BWindow>, BWindow* window) {
    std::lock_guard lock(windows_mutex_);
    windows_.push_back(window);
}

bool BApplication::WindowQuitting(kits::Badge<BWindow>, BWindow* window) {
    std::lock_guard lock(windows_mutex_);
    auto it = std::find(windows_.begin(), windows_.end(), window);
    if (it == windows_.end()) return false;
    windows_.erase(it);
    ++closing_;
    return true;
}

void BApplication::WindowGone(kits::Badge<BWindow>, thread_id windowThread) {
    if (windowThread >= 0 && windowThread != find_thread(nullptr)) wait_for_thread(windowThread, nullptr);
    {
        std::lock_guard lock(windows_mutex_);
        --closing_;
    }
    QuitIfDone();
}
