#include "ReadmeBlocks.h"

#include <cstdint>

#include "Host/HostOptionTable.h"
#include "HostManPage.h"
#include "nuv_stream_server.h"

std::string ReadmeBlocks::Options() {
    std::string out;
    for (const HostOptionRow& row : HostOptionTable::Rows()) {
        std::string label = row.alias != nullptr ? std::string("`") + row.alias + "`, " : std::string();
        label += std::string("`") + row.name + (row.argument != nullptr ? std::string(" ") + row.argument : "") + "`";
        out += "- " + label + ": " + row.help + "\n";
    }
    return out;
}

std::string ReadmeBlocks::ResultCodes() {
    std::string out = "| Code | Name | Meaning |\n|---|---|---|\n";
    for (const int32_t code : HostManPage::Codes()) {
        const char* name = nuv_error_code_name(code);
        const char* meaning = HostManPage::CodeMeaning(code);
        out += "| " + std::to_string(code) + " | " + name + " | " + (meaning != nullptr ? meaning : "") + " |\n";
    }
    return out;
}

bool ReadmeBlocks::Update(const std::string& readme, std::string& updated, std::string& error) {
    updated = readme;
    return Replace(updated, "options", Options(), error) && Replace(updated, "result codes", ResultCodes(), error);
}

bool ReadmeBlocks::Replace(std::string& text, const std::string& name, const std::string& body, std::string& error) {
    const std::string begin = "<!-- " + name + ": written by nuv-man-page --write-readme; do not edit -->\n";
    const std::string end = "<!-- end of " + name + " -->\n";
    const size_t from = text.find(begin);
    const size_t to = from == std::string::npos ? from : text.find(end, from);
    if (to == std::string::npos) {
        error = "no \"" + begin.substr(0, begin.size() - 1) + "\" ... \"" + end.substr(0, end.size() - 1) + "\" lines";
        return false;
    }
    text.replace(from + begin.size(), to - from - begin.size(), body);
    return true;
}
