// A fresh folder under the system's temporary folder, removed with all its
// contents when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Gives a test a scratch directory of its own, plus helpers that move whole files as byte strings
// and list a directory. The object owns the directory from constructor to destructor and cannot be
// copied, so no second object deletes the same path.
class tempFolder {
public:
    tempFolder() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "m7081-server-XXXXXX").string();
        std::vector<char> name(tmpl.begin(), tmpl.end());
        // mkdtemp replaces the six X characters in place, so it needs a writable, null-terminated
        // buffer.
        name.push_back('\0');
        if (::mkdtemp(name.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        m_path = name.data();
    }
    ~tempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    tempFolder(const tempFolder&) = delete;
    tempFolder& operator=(const tempFolder&) = delete;

    const std::string& path() const { return m_path; }
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readBytes(const std::string& path) {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Names in a folder, sorted; empty when the folder is absent.
inline std::vector<std::string> folderNames(const std::string& path) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration order is unspecified; sorting makes comparisons repeatable.
    std::sort(names.begin(), names.end());
    return names;
}
