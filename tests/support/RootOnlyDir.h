// A scratch folder for the files the library takes only from folders that
// root alone can change: made under /run (root's, not writable by others),
// since /tmp is writable by everyone. Removed with its contents.
#pragma once

#include <string>

namespace m7081test {

class RootOnlyDir {
public:
    RootOnlyDir();
    ~RootOnlyDir();
    RootOnlyDir(const RootOnlyDir&) = delete;
    RootOnlyDir& operator=(const RootOnlyDir&) = delete;

    // Empty when the folder could not be made (problem() says why).
    const std::string& path() const { return m_path; }
    std::string file(const std::string& name) const { return m_path + "/" + name; }
    const std::string& problem() const { return m_problem; }

private:
    std::string m_path;
    std::string m_problem;
};

}  // namespace m7081test
