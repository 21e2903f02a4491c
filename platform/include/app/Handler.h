// Handler.h — BHandler, an object that receives messages in its looper's thread.
//
// A handler belongs to at most one looper. MessageReceived() is called with
// the looper locked. The base MessageReceived() hands the message to the
// next handler, if one is set, and otherwise drops it.
#pragma once

#include <string>

#include "app/Message.h"

class BLooper;

class BHandler {
public:
    explicit BHandler(const char* name = nullptr);
    virtual ~BHandler();

    BHandler(const BHandler&) = delete;
    BHandler& operator=(const BHandler&) = delete;

    virtual void MessageReceived(BMessage* message);

    BLooper* Looper() const;
    void SetNextHandler(BHandler* handler);
    BHandler* NextHandler() const;
    const char* Name() const;
    void SetName(const char* name);

private:
    friend class BLooper;

    std::string name_;
    BLooper* looper_ = nullptr;
    BHandler* next_ = nullptr;
};
