// AppDefs.h — the application kit's system message codes.
#pragma once

#include "support/SupportDefs.h"

inline constexpr uint32 B_ABOUT_REQUESTED = FourCC("_ABR");
inline constexpr uint32 B_QUIT_REQUESTED = FourCC("_QRQ");
inline constexpr uint32 B_READY_TO_RUN = FourCC("_RTR");
inline constexpr uint32 B_WINDOW_RESIZED = FourCC("_WRS");
