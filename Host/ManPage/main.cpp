// nuv-man-page <version> <output file>: writes nuv-stream-server(1).
#include <cstdio>
#include <fstream>

#include "HostManPage.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <version> <output file>\n", argv[0]);
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << HostManPage::Write(argv[1]);
    // Closing first flushes the buffered page, so a full disk fails the check below just as an
    // unopened file does, and the exit status is 1.
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
