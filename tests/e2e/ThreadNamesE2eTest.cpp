// The threads the server runs while it streams are the ones the README's
// thread table names: each name there that is always running is found in
// /proc/self/task, and no thread of the library runs under a name the table
// does not give.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/e2e/E2eTest.h"
#include "tests/e2e/InterleavedViewer.h"

namespace {

using namespace std::chrono_literals;

struct ThreadTable {
    std::set<std::string> always;       // named in a row without a condition
    std::set<std::string> conditional;  // named with "(when ...)"
};

// The names in the "Name" column of the table under "### Threads".
ThreadTable ReadThreadTable(const std::string& readmePath) {
    std::ifstream readme(readmePath);
    ThreadTable table;
    std::string line;
    bool inSection = false;
    int nameColumn = -1;
    while (std::getline(readme, line)) {
        if (line.rfind("### ", 0) == 0) {
            inSection = line == "### Threads";
            continue;
        }
        if (!inSection || line.rfind('|', 0) != 0) continue;
        std::vector<std::string> cells;
        std::stringstream row(line.substr(1));
        std::string cell;
        while (std::getline(row, cell, '|')) cells.push_back(cell);
        if (nameColumn < 0) {
            for (size_t i = 0; i < cells.size(); ++i)
                if (cells[i].find("Name") != std::string::npos) nameColumn = static_cast<int>(i);
            continue;
        }
        if (static_cast<size_t>(nameColumn) >= cells.size()) continue;
        const std::string& names = cells[static_cast<size_t>(nameColumn)];
        const bool conditional = names.find("(when") != std::string::npos;
        static const std::regex kName("`(nuv-[a-z0-9-]+)`");
        for (std::sregex_iterator it(names.begin(), names.end(), kName), end; it != end; ++it)
            (conditional ? table.conditional : table.always).insert((*it)[1]);
    }
    return table;
}

std::string Comm(const std::filesystem::path& task) {
    std::ifstream file(task / "comm");
    std::string name;
    std::getline(file, name);
    return name;
}

class ThreadNamesE2eTest : public E2eTest {};

TEST_F(ThreadNamesE2eTest, ThreadsWhileStreamingAreTheReadmeTable) {
    const ThreadTable table = ReadThreadTable(NUV_README_PATH);
    ASSERT_FALSE(table.always.empty()) << "no thread table with a Name column in " << NUV_README_PATH;

    OpenAndListen(true, true);
    int videoPackets = 0;
    int audioPackets = 0;
    InterleavedViewer viewer([&](uint8_t channel, const uint8_t*, size_t) {
        if (channel == 0) ++audioPackets;
        if (channel == 2) ++videoPackets;
    });
    ASSERT_TRUE(viewer.Connect());
    const std::string base = "rtsp://127.0.0.1:8086/";
    viewer.Send(InterleavedViewer::Request("SETUP", base + "trackID=0", 1,
                                           "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"));
    viewer.Read(InterleavedViewer::Clock::now() + 5s, [&] { return viewer.Answer(1).has_value(); });
    ASSERT_TRUE(viewer.Answer(1).has_value());
    const std::string first = *viewer.Answer(1);
    const size_t at = first.find("Session: ");
    ASSERT_NE(at, std::string::npos) << first;
    const std::string session =
        "Session: " + first.substr(at + 9, first.find_first_of(";\r", at + 9) - at - 9) + "\r\n";
    viewer.Send(InterleavedViewer::Request("SETUP", base + "trackID=1", 2,
                                           "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\n" + session));
    viewer.Send(InterleavedViewer::Request("PLAY", base, 3, session));
    viewer.Read(InterleavedViewer::Clock::now() + 10s, [&] { return videoPackets > 30 && audioPackets > 10; });
    ASSERT_GT(videoPackets, 30);
    ASSERT_GT(audioPackets, 10);

    // Threads that carry the program's own name are this test's (and any
    // thread left unnamed, which the table cannot hold either).
    const std::string program = Comm("/proc/self");
    std::set<std::string> running;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const std::string name = Comm(task.path());
        if (!name.empty() && name != program) running.insert(name);
    }
    for (const std::string& name : table.always)
        EXPECT_TRUE(running.count(name)) << name << " is in the README's table but does not run while streaming";
    for (const std::string& name : running)
        EXPECT_TRUE(table.always.count(name) || table.conditional.count(name))
            << name << " runs while streaming but the README's thread table does not name it";
}

}  // namespace
