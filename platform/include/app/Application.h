// Application.h — BApplication, the program's one application object.
//
// Made with a signature (a MIME type such as "application/x-vnd.Vendor-Name")
// that becomes the program's identity on the desktop. Its looper is the main
// thread: Run() runs the application's message loop there and returns once
// the application has quit. Its messages are dispatched one at a time: while
// a handler runs (AboutRequested() waiting in an alert), later ones wait.
//
// B_ABOUT_REQUESTED calls AboutRequested(). B_QUIT_REQUESTED calls
// QuitRequested(); if that says yes, each open window's QuitRequested() is
// called in the window's thread, with that window locked, and once every
// window has closed the application quits. SIGINT, SIGTERM and SIGHUP arrive as
// B_QUIT_REQUESTED.
//
// With no display to open, the constructor prints one line on standard error
// and ends the program with status 1.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/Looper.h"

class BWindow;

class BApplication : public BLooper {
public:
    explicit BApplication(const char* signature);
    ~BApplication() override;

    // Runs the message loop in the calling (main) thread until the
    // application quits; returns the main thread's id.
    thread_id Run() override;
    // Ends the loop; Run() returns.
    void Quit() override;
    bool QuitRequested() override;
    virtual void AboutRequested();
    virtual void ReadyToRun();
    void DispatchMessage(BMessage* message, BHandler* target) override;

    const char* Signature() const;
    int32 CountWindows() const;
    BWindow* WindowAt(int32 index) const;

    // Window bookkeeping, the windows' own: a window made, one leaving the
    // list as it quits, and one whose thread may now be joined (in the main
    // thread, once its on-screen window is gone).
    void RegisterWindow(kits::Badge<BWindow>, BWindow* window);
    bool WindowQuitting(kits::Badge<BWindow>, BWindow* window);
    void WindowGone(kits::Badge<BWindow>, thread_id windowThread);
    // The kits' main loop: dispatches what waits in the application's queue.
    void DrainQueue(kits::Badge<kits::Internal>);

private:
    void StartQuitting();
    void RefuseQuit();
    void QuitIfDone();

    std::string signature_;
    mutable std::mutex windows_mutex_;
    std::vector<BWindow*> windows_;
    int32 closing_ = 0;
    bool quit_pending_ = false;
    bool dispatching_ = false;
    bool running_ = false;
};

extern BApplication* be_app;

// The desktop identity made from a signature, in reverse-DNS form: the
// vendor tree, the vendor and the product as dot-separated elements, the
// first two in lower case, so "application/x-vnd.Be-GL_vo" becomes
// "vnd.be.GL_vo". Used for the application name (the X11 window class and
// the name accessibility tools show), the desktop file name (the Wayland app
// id) and the AppStream component id.
std::string identity_for_signature(const char* signature);
