// What the server keeps to check Digest responses: the user name, the realm
// and H(user:realm:password) for each algorithm it offers. The password itself
// is hashed where it is handed in and never stored. Immutable once built, so
// one instance may be shared by every connection and thread.
#pragma once

#include <string>
#include <string_view>

#include "StreamServer/rtsp/DigestHash.h"

class DigestCredentials {
public:
    DigestCredentials(std::string_view user, std::string_view realm, std::string_view password);
    // The digests stand in for the password: they are wiped, not just freed.
    ~DigestCredentials();
    DigestCredentials(const DigestCredentials&) = delete;
    DigestCredentials& operator=(const DigestCredentials&) = delete;

    const std::string& User() const { return user; }
    const std::string& Realm() const { return realm; }
    // H(user:realm:password), lower-case hex.
    const std::string& Ha1(DigestAlgorithm algorithm) const;

private:
    std::string user;
    std::string realm;
    std::string ha1Md5;
    std::string ha1Sha256;
};
