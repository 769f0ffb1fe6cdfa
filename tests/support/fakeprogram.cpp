// A stand-in for a published Tovrel in the update tests: a program for this machine that answers
// --version with the version it was built with, passes --self-test, and does nothing else. Built
// with TOVREL_FAKE_BROKEN it is a build that answers its version but cannot start: it aborts on
// anything else, the self-test included.
#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("Tovrel %s\n", TOVREL_FAKE_VERSION);
        return 0;
    }
#ifdef TOVREL_FAKE_BROKEN
    std::abort();
#else
    if (argc > 1 && std::strcmp(argv[1], "--self-test") == 0)
        std::printf("Tovrel %s 自检通过\n", TOVREL_FAKE_VERSION);
    return 0;
#endif
}
