#pragma once
// Reading a received message in the tests: headers, encoded words and the
// base64 parts the sender writes.
#include <openssl/evp.h>

#include <string>
#include <vector>

namespace rz::test {

inline std::string DecodeBase64(const std::string &text) {
    std::string clean;
    for (char c : text)
        if (c != '\r' && c != '\n' && c != ' ') clean += c;
    if (clean.empty()) return "";
    std::string out(clean.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                            reinterpret_cast<const unsigned char *>(clean.data()),
                            static_cast<int>(clean.size()));
    if (n < 0) return "";
    std::size_t padding =
        clean.size() >= 2 && clean[clean.size() - 1] == '=' ? (clean[clean.size() - 2] == '=' ? 2 : 1) : 0;
    out.resize(static_cast<std::size_t>(n) - padding);
    return out;
}

// The unfolded value of the first header of that name in the head of raw ("" when absent).
inline std::string HeaderOf(const std::string &raw, const std::string &name) {
    std::string head = "\r\n" + raw.substr(0, raw.find("\r\n\r\n"));
    std::string prefix = name + ": ";
    std::size_t pos = head.find("\r\n" + prefix);
    if (pos != std::string::npos) pos += 2;
    if (pos == std::string::npos) return "";
    std::string value;
    std::size_t i = pos + prefix.size();
    for (;;) {
        std::size_t end = head.find("\r\n", i);
        value += head.substr(i, end == std::string::npos ? std::string::npos : end - i);
        if (end == std::string::npos || end + 2 >= head.size() ||
            (head[end + 2] != ' ' && head[end + 2] != '\t'))
            break;
        i = end + 3;
        value += ' ';
    }
    return value;
}

// Decodes "=?UTF-8?B?...?=" words (adjacent words join without the space between them).
inline std::string DecodeWords(const std::string &value) {
    std::string out;
    std::size_t i = 0;
    bool lastWasWord = false;
    while (i < value.size()) {
        std::size_t start = value.find("=?UTF-8?B?", i);
        if (start == std::string::npos) {
            out += value.substr(i);
            break;
        }
        std::string between = value.substr(i, start - i);
        if (!(lastWasWord && between.find_first_not_of(' ') == std::string::npos)) out += between;
        std::size_t end = value.find("?=", start + 10);
        out += DecodeBase64(value.substr(start + 10, end - start - 10));
        i = end + 2;
        lastWasWord = true;
    }
    return out;
}

// The decoded bodies of the parts of raw: one for a single-part message, one
// per part of a multipart message, each with its headers.
struct TPart {
    std::string headers;
    std::string body;
};
inline std::vector<TPart> PartsOf(const std::string &raw) {
    std::vector<TPart> parts;
    auto decode = [](const std::string &chunk) {
        TPart part;
        std::size_t split = chunk.find("\r\n\r\n");
        part.headers = chunk.substr(0, split);
        part.body = DecodeBase64(split == std::string::npos ? "" : chunk.substr(split + 4));
        return part;
    };
    std::string type = HeaderOf(raw, "Content-Type");
    auto b = type.find("boundary=\"");
    if (b == std::string::npos) return {decode(raw)};
    std::string boundary = "--" + type.substr(b + 10, type.find('"', b + 10) - b - 10);
    std::size_t pos = raw.find(boundary + "\r\n");
    while (pos != std::string::npos) {
        std::size_t start = pos + boundary.size() + 2;
        std::size_t next = raw.find("\r\n" + boundary, start);
        if (next == std::string::npos) break;
        parts.push_back(decode(raw.substr(start, next - start)));
        pos = raw.compare(next + 2 + boundary.size(), 2, "--") == 0 ? std::string::npos : next + 2;
    }
    return parts;
}

} // namespace rz::test
