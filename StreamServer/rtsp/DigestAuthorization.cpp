/*
 * Parses an Authorization value in one pass from left to right, without backtracking. Parse drives
 * a Reader, whose cursor moves past each piece it accepts, and stores the values through the
 * pointers FieldFor returns. Any syntax error returns a fresh object, whose default status is
 * Malformed, so a caller never sees half-filled parameters.
 */
#include "StreamServer/rtsp/DigestAuthorization.h"

#include <strings.h>

#include <cstring>

namespace {

// The sizes are compared first because a string_view need not be zero-terminated; strncasecmp then
// stays within both texts.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// tchar of RFC 7230.
bool IsTokenChar(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    // strchr also finds the terminator of its string, so a zero byte would pass as a token
    // character without the first test.
    return c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool IsWhitespace(char c) { return c == ' ' || c == '\t'; }

// What may stand in a quoted string, plain (qdtext) or after a backslash
// (quoted-pair): tab, space, visible characters and obs-text; never CR, LF or
// another control character.
bool IsQuotable(char c) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the range test without
    // the cast.
    const auto byte = static_cast<unsigned char>(c);
    return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
}

// A cursor over the header value; every Read returns false on malformed text.
class Reader {
public:
    explicit Reader(std::string_view text) : text(text) {}

    bool AtEnd() const { return at == text.size(); }
    // Must not be called at the end; callers test AtEnd first.
    char Peek() const { return text[at]; }
    void SkipWhitespace() {
        while (!AtEnd() && IsWhitespace(Peek())) ++at;
    }
    // Leaves the cursor in place when the next character is another one or the text has ended.
    bool Take(char c) {
        if (AtEnd() || Peek() != c) return false;
        ++at;
        return true;
    }
    bool ReadToken(std::string_view& token) {
        const size_t start = at;
        while (!AtEnd() && IsTokenChar(Peek())) ++at;
        token = text.substr(start, at - start);
        return !token.empty();
    }
    // Called on the opening quote.
    bool ReadQuoted(std::string& value) {
        ++at;
        while (!AtEnd()) {
            char c = text[at++];
            if (c == '"') return true;
            if (c == '\\') {
                if (AtEnd()) return false;
                // The escaped character skips the tests for quote and backslash, so "a\"b" yields
                // a"b instead of ending at the inner quote. It must still be quotable.
                c = text[at++];
            }
            if (!IsQuotable(c)) return false;
            value.push_back(c);
        }
        return false;  // no closing quote
    }
    bool ReadValue(std::string& value) {
        if (!AtEnd() && Peek() == '"') return ReadQuoted(value);
        std::string_view token;
        if (!ReadToken(token)) return false;
        value.assign(token);
        return true;
    }

private:
    std::string_view text;
    size_t at = 0;
};

}  // namespace

DigestAuthorization DigestAuthorization::Parse(std::string_view value) {
    Reader reader(value);
    reader.SkipWhitespace();
    std::string_view scheme;
    if (!reader.ReadToken(scheme)) return {};
    // Scheme names are compared without regard to case, so "digest" is accepted too.
    if (!EqualsIgnoringCase(scheme, "Digest")) {
        // Another scheme's credentials (a token68 for Basic) are not read.
        if (!reader.AtEnd() && !IsWhitespace(reader.Peek())) return {};
        DigestAuthorization other;
        other.status = Status::OtherScheme;
        return other;
    }
    DigestAuthorization parsed;
    // Tells a bare "Digest" without parameters, which is malformed, from a list that has ended.
    bool any = false;
    while (true) {
        reader.SkipWhitespace();
        // Also reached after a trailing comma, so "qop=auth," is accepted, while "qop=auth,,nc=1"
        // fails at ReadToken because a name must follow the first comma.
        if (reader.AtEnd()) break;
        std::string_view name;
        std::string parameter;
        if (!reader.ReadToken(name)) return {};
        reader.SkipWhitespace();
        if (!reader.Take('=')) return {};
        reader.SkipWhitespace();
        if (!reader.ReadValue(parameter)) return {};
        // An unknown parameter must still be well formed, but its value is dropped and it may
        // repeat.
        if (std::optional<std::string>* field = parsed.FieldFor(name)) {
            if (field->has_value()) return {};  // a second value would make the check ambiguous
            *field = std::move(parameter);
        }
        any = true;
        reader.SkipWhitespace();
        if (reader.AtEnd()) break;
        // Two parameters without a comma between them make the whole value malformed.
        if (!reader.Take(',')) return {};
    }
    if (!any) return {};
    parsed.status = Status::Parsed;
    return parsed;
}

// The pointer leads into this object and is valid only as long as it lives. Names match in any
// case, so "Realm" after "realm" counts as a repetition in Parse.
std::optional<std::string>* DigestAuthorization::FieldFor(std::string_view name) {
    struct Entry {
        const char* name;
        std::optional<std::string> DigestAuthorization::*field;
    };
    // Pointers to members let one table serve every object; a new parameter needs its field and an
    // entry here.
    static constexpr Entry kFields[] = {
        {"username", &DigestAuthorization::username}, {"realm", &DigestAuthorization::realm},
        {"nonce", &DigestAuthorization::nonce},       {"uri", &DigestAuthorization::uri},
        {"response", &DigestAuthorization::response}, {"algorithm", &DigestAuthorization::algorithm},
        {"qop", &DigestAuthorization::qop},           {"nc", &DigestAuthorization::nc},
        {"cnonce", &DigestAuthorization::cnonce},
    };
    for (const Entry& entry : kFields) {
        if (EqualsIgnoringCase(name, entry.name)) return &(this->*entry.field);
    }
    return nullptr;
}
