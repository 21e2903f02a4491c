// Prints the desktop identity the kits give a signature, so the installed
// desktop entry is named exactly as the running program calls itself.
#include <cstdio>

#include "app/Application.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s SIGNATURE\n", argv[0]);
        return 2;
    }
    std::printf("%s\n", identity_for_signature(argv[1]).c_str());
    return 0;
}
