#include "Host/HostOptionTable.h"

#include <gtest/gtest.h>

#include <sstream>

#include "Host/HostOptions.h"

namespace {

// The parser and the table must agree: a row the parser does not know would
// be documented but refused.
TEST(HostOptionTableTest, EveryRowIsAnOption) {
    for (const HostOptionRow& row : HostOptionTable::Rows()) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> args{row.name};
        if (row.argument != nullptr) {
            const std::string argument = row.argument;
            args.push_back(argument.substr(0, argument.find('|')));
        }
        const std::string error = HostOptions::Parse(args).Error();
        EXPECT_EQ(error.find("unknown option"), std::string::npos) << error;
        if (row.alias != nullptr) {
            EXPECT_EQ(HostOptionTable::Find(row.alias), &row);
        }
    }
    EXPECT_EQ(HostOptionTable::Find("--source=test"), nullptr);
    EXPECT_EQ(HostOptionTable::Find("-"), nullptr);
}

TEST(HostOptionTableTest, HelpNamesEveryRowWithinTheWidth) {
    const std::string help = HostOptionTable::Format();
    for (const HostOptionRow& row : HostOptionTable::Rows()) EXPECT_NE(help.find(row.name), std::string::npos);
    std::istringstream lines(help);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_LE(line.size(), 79u) << line;
        EXPECT_NE(line.find_first_not_of(' '), std::string::npos) << "empty line in the help";
    }
    // A long label puts its help on the next line, aligned with the others.
    EXPECT_NE(help.find("  --source auto|system|test\n                       capture devices:"), std::string::npos)
        << help;
    EXPECT_NE(help.find("  --no-video           do not stream the camera\n"), std::string::npos) << help;
}

}  // namespace
