#pragma once

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class TFile;

namespace gravlin::test {

/// The archiver library the build made, for tests that open real archives.
inline const std::string kArchiverLibrary = std::string(GRAVLIN_BIN_DIR) + "/libgravlin_lha.so";

/// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const std::string &value) : m_name(name)
    {
        if (const char *old = std::getenv(name)) {
            m_had = true;
            m_old = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (m_had)
            ::setenv(m_name.c_str(), m_old.c_str(), 1);
        else
            ::unsetenv(m_name.c_str());
    }
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string m_name;
    std::string m_old;
    bool m_had = false;
};

/// A fresh folder under the system's temporary folder, removed with its
/// contents (write bits restored first) when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::filesystem::path &path() const { return m_path; }
    /// The folder as the program writes folders: ending in "/".
    std::string folder() const { return m_path.string() + "/"; }

    /// Writes a file (folders created as needed) and returns its full path.
    std::string write(const std::string &relative, const std::string &content) const;

private:
    std::filesystem::path m_path;
};

std::string readFile(const std::string &path);

/// Whether each entry of the list is marked, in list order.
std::vector<bool> marksOf(const TFile &list);

/// Runs a shell command (a peer tool, an interpreter); its exit code, or -1
/// when it could not run, and what it printed on both of its outputs.
int shell(const std::string &command, std::string &output);

/// Runs @p work in a forked child that writes one byte to the pipe it is
/// given (signalParent) when the moment to kill it has come; kills it with
/// SIGKILL once the byte is read, and checks that it died of that.
void killWhenSignalled(const std::function<void(int signalFd)> &work);
/// In such a child: tells the parent that it may kill now.
void signalParent(int fd);

/// Sets the default QLocale for the rest of the test program.
void useLocale(const char *name);

/// Drops this process's powers to pass over file permissions (reading,
/// searching and, with @p owner, acting as every file's owner), so that a
/// permission a test sets binds even when the tests run as root. Meant for a
/// forked child: the powers do not come back.
void dropFileAccessPowers(bool owner = false);

} // namespace gravlin::test
