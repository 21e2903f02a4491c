// SupportDefs.h — the kits' basic types, error codes and helpers.
//
// Every kit speaks in these types: fixed-width integers, status_t results
// (B_OK or a negative error) and four-character type codes.
#pragma once

#include <cstdint>

using int8 = std::int8_t;
using uint8 = std::uint8_t;
using int16 = std::int16_t;
using uint16 = std::uint16_t;
using int32 = std::int32_t;
using uint32 = std::uint32_t;
using int64 = std::int64_t;
using uint64 = std::uint64_t;

using status_t = int32;
using bigtime_t = int64;  // microseconds
using type_code = uint32;

// Error codes. The general errors start at the lowest int32, as the
// platform had them; B_TIMED_OUT is 0x80000009.
inline constexpr status_t B_GENERAL_ERROR_BASE = INT32_MIN;
inline constexpr status_t B_OS_ERROR_BASE = B_GENERAL_ERROR_BASE + 0x1000;
inline constexpr status_t B_APP_ERROR_BASE = B_GENERAL_ERROR_BASE + 0x2000;

inline constexpr status_t B_OK = 0;
inline constexpr status_t B_ERROR = -1;
inline constexpr status_t B_NO_MEMORY = B_GENERAL_ERROR_BASE + 0;
inline constexpr status_t B_BAD_VALUE = B_GENERAL_ERROR_BASE + 5;
inline constexpr status_t B_BAD_TYPE = B_GENERAL_ERROR_BASE + 6;
inline constexpr status_t B_NAME_NOT_FOUND = B_GENERAL_ERROR_BASE + 7;
inline constexpr status_t B_BAD_INDEX = B_GENERAL_ERROR_BASE + 8;
inline constexpr status_t B_TIMED_OUT = B_GENERAL_ERROR_BASE + 9;
inline constexpr status_t B_INTERRUPTED = B_GENERAL_ERROR_BASE + 10;
inline constexpr status_t B_WOULD_BLOCK = B_GENERAL_ERROR_BASE + 11;

inline constexpr status_t B_BAD_SEM_ID = B_OS_ERROR_BASE + 0;
inline constexpr status_t B_NO_MORE_SEMS = B_OS_ERROR_BASE + 1;
inline constexpr status_t B_BAD_THREAD_ID = B_OS_ERROR_BASE + 0x100;
inline constexpr status_t B_NO_MORE_THREADS = B_OS_ERROR_BASE + 0x101;
inline constexpr status_t B_BAD_THREAD_STATE = B_OS_ERROR_BASE + 0x102;
inline constexpr status_t B_BAD_PORT_ID = B_OS_ERROR_BASE + 0x200;

inline constexpr status_t B_BAD_HANDLER = B_APP_ERROR_BASE + 4;
inline constexpr status_t B_MISMATCHED_VALUES = B_APP_ERROR_BASE + 5;

// An error code in a few words, for a message ("no more threads").
constexpr const char* StatusText(status_t status) {
    switch (status) {
        case B_OK: return "no error";
        case B_NO_MEMORY: return "out of memory";
        case B_BAD_VALUE: return "bad value";
        case B_TIMED_OUT: return "timed out";
        case B_BAD_SEM_ID: return "bad semaphore id";
        case B_NO_MORE_SEMS: return "no more semaphores";
        case B_BAD_THREAD_ID: return "bad thread id";
        case B_NO_MORE_THREADS: return "no more threads";
        case B_BAD_THREAD_STATE: return "bad thread state";
        default: return "general error";
    }
}

// A four-character constant, first character in the most significant byte:
// FourCC("XPOS") == 0x58504F53. The program writes its codes this way.
constexpr uint32 FourCC(const char (&s)[5]) {
    return (uint32(uint8(s[0])) << 24) | (uint32(uint8(s[1])) << 16) |
           (uint32(uint8(s[2])) << 8) | uint32(uint8(s[3]));
}

// Type codes of message fields.
inline constexpr type_code B_POINTER_TYPE = FourCC("PNTR");
inline constexpr type_code B_INT32_TYPE = FourCC("LONG");
inline constexpr type_code B_INT64_TYPE = FourCC("LLNG");
inline constexpr type_code B_BOOL_TYPE = FourCC("BOOL");
inline constexpr type_code B_FLOAT_TYPE = FourCC("FLOT");
inline constexpr type_code B_STRING_TYPE = FourCC("CSTR");
