// The C library allocator's settings for a process that draws with GL.
// Internal to the kits.
#pragma once

namespace kits {

// Called once, first thing in BApplication's constructor, before the toolkit
// or the GL driver allocates anything.
void ConfigureAllocator();

}  // namespace kits
