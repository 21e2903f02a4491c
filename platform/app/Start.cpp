// The first thing a program made with the kits does: in the executable's
// pre-initialisers, before the libraries' own initialisers and the
// program's static objects, as early as a program can run code of its own,
// its standard streams are made open and its quit signals caught
// (backend::PrepareProcess). Linked into programs, not into the kits' own
// tests, which keep the default signals until they make an application.
#include "backend/backend.h"

namespace {

void StartProcess(int, char**, char**) { kits::backend::PrepareProcess(); }

__attribute__((section(".preinit_array"), used)) void (*const g_start_process)(int, char**, char**) = StartProcess;

}  // namespace
