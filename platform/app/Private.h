// Message codes the kits send themselves. Internal.
#pragma once

#include "support/SupportDefs.h"

namespace kits {

// To a window: the application asks it to quit (QuitRequested() decides).
inline constexpr uint32 kAppQuitRequest = FourCC("_AQR");
// To the application: a window said no to kAppQuitRequest.
inline constexpr uint32 kWindowRefusedQuit = FourCC("_WQF");
// To a window: a menu item was chosen or its shortcut pressed ("item").
inline constexpr uint32 kMenuInvoked = FourCC("_MIV");

}  // namespace kits
