/*
 * Helps loopback servers test HTTP authentication: it builds a Basic Authorization value and a
 * Digest challenge, and CheckDigest parses a client's Digest answer with DigestFields and
 * recomputes its MD5 response with Md5Hex from the expected user, password, realm and nonce.
 */
#include "tests/support/http_auth.h"

#include <openssl/evp.h>

#include <map>

namespace cheyuan::testing {
namespace {

// Lowercase hex of the MD5 digest, high nibble first, so 16 digest bytes give 32 characters.
std::string Md5Hex(std::string_view data) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_md5(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Parses the name=value / name="value" list after "Digest ".
std::map<std::string, std::string> DigestFields(std::string_view s) {
    // Spaces and commas separate fields; a quoted value runs to the next unescaped quote with
    // backslashes removed, an unquoted one to the next comma, and a repeated name keeps its last
    // value: username="bob", nc=00000001 gives username bob and nc 00000001.
    std::map<std::string, std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == ',')) ++i;
        auto eq = s.find('=', i);
        if (eq == std::string_view::npos) break;
        std::string name(s.substr(i, eq - i));
        i = eq + 1;
        std::string value;
        if (i < s.size() && s[i] == '"') {
            ++i;
            while (i < s.size() && s[i] != '"') {
                if (s[i] == '\\' && i + 1 < s.size()) ++i;
                value += s[i++];
            }
            ++i;
        } else {
            auto comma = s.find(',', i);
            if (comma == std::string_view::npos) comma = s.size();
            value = std::string(s.substr(i, comma - i));
            i = comma;
        }
        out[name] = value;
    }
    return out;
}

}  // namespace

std::string BasicAuthorization(std::string_view user, std::string_view password) {
    std::string plain = std::string(user) + ":" + std::string(password);
    // EVP_EncodeBlock writes four characters per started group of three bytes plus a terminating
    // NUL, hence the extra byte; resizing to its count drops the NUL, so "a:b" becomes "YTpi".
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                            reinterpret_cast<const unsigned char*>(plain.data()),
                            static_cast<int>(plain.size()));
    encoded.resize(static_cast<std::size_t>(n));
    return "Basic " + encoded;
}

std::string DigestChallenge(std::string_view realm, std::string_view nonce) {
    return "Digest realm=\"" + std::string(realm) + "\", qop=\"auth\", nonce=\"" +
           std::string(nonce) + "\", algorithm=MD5";
}

bool CheckDigest(const RecordedRequest& req, std::string_view user, std::string_view password,
                 std::string_view realm, std::string_view nonce, std::string_view header) {
    auto auth = req.header(header);
    if (!auth || auth->rfind("Digest ", 0) != 0) return false;
    // Skips the 7 characters of "Digest ". Absent fields read as empty strings because operator[]
    // inserts them, so a missing field fails unless the expected value is empty too.
    auto f = DigestFields(std::string_view(*auth).substr(7));
    if (f["username"] != user || f["realm"] != realm || f["nonce"] != nonce) return false;
    // Through a proxy the request target is absolute while clients digest only its path.
    std::string target = req.target();
    std::string path = target;
    if (auto scheme = target.find("://"); scheme != std::string::npos) {
        auto slash = target.find('/', scheme + 3);
        path = slash == std::string::npos ? "/" : target.substr(slash);
    }
    if (f["uri"] != target && f["uri"] != path) return false;
    std::string ha1 = Md5Hex(std::string(user) + ":" + std::string(realm) + ":" + std::string(password));
    std::string ha2 = Md5Hex(req.method() + ":" + f["uri"]);
    // With qop present the response also hashes nc, cnonce and qop; without it, only HA1, nonce
    // and HA2.
    std::string expected =
        f.count("qop") ? Md5Hex(ha1 + ":" + f["nonce"] + ":" + f["nc"] + ":" + f["cnonce"] + ":" +
                                f["qop"] + ":" + ha2)
                       : Md5Hex(ha1 + ":" + f["nonce"] + ":" + ha2);
    return f["response"] == expected;
}

}  // namespace cheyuan::testing
