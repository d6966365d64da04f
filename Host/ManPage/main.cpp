// nuv-man-page <version> <output file>: writes nuv-stream-server(1).
// nuv-man-page --check-readme|--write-readme <README.md>: checks or rewrites
// the README's option list and result codes, written from the same tables.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "HostManPage.h"
#include "ReadmeBlocks.h"

namespace {

int Readme(const std::string& mode, const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        std::fprintf(stderr, "nuv-man-page: cannot read %s\n", path.c_str());
        return 1;
    }
    std::string updated;
    std::string error;
    // Returning here, before the file is opened for writing, leaves a README without its markers
    // untouched.
    if (!ReadmeBlocks::Update(text.str(), updated, error)) {
        std::fprintf(stderr, "nuv-man-page: %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    if (mode == "--check-readme") {
        // The file is read as binary, so a difference in line ends alone also counts.
        if (updated == text.str()) return 0;
        std::fprintf(stderr,
                     "nuv-man-page: %s: the option list or the result codes differ from the host's tables; "
                     "nuv-man-page --write-readme %s rewrites them\n",
                     path.c_str(), path.c_str());
        return 1;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << updated;
    return out ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    // The flags are tested before the three-argument form below, which has the same count:
    // otherwise `--check-readme README.md` would be taken as a version and an output file, and the
    // README overwritten with the manual page.
    if (argc == 3 && (std::string(argv[1]) == "--check-readme" || std::string(argv[1]) == "--write-readme")) {
        return Readme(argv[1], argv[2]);
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <version> <output file>\n       %s --check-readme|--write-readme <README.md>\n",
                     argv[0], argv[0]);
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << HostManPage::Write(argv[1]);
    // Closing flushes the buffer, so a write that fails only then, as on a full disk, still shows
    // in the test below.
    out.close();
    if (!out) {
        std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
        return 1;
    }
    return 0;
}
