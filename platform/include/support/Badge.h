// Badge.h — a parameter only one class can make.
//
// A public member that takes a kits::Badge<T> can be called only from code of T:
// nobody else can make the badge to pass. The kits mark their own members
// of public classes so (window bookkeeping, the main loop's drain, a
// looper's queue): the program cannot call them, and the compiler says so.
// Badge<kits::Internal> is the kits' own: kits::Internal is defined in a
// header of theirs that the program does not see.
#pragma once

namespace kits {

class Internal;

template <typename T>
class Badge {
public:
    Badge(const Badge&) = delete;
    Badge& operator=(const Badge&) = delete;

private:
    friend T;
    constexpr Badge() = default;
};

}  // namespace kits
