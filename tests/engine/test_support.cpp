/*
 * Gives tests scratch folders, captured shell output and control over a process's locale,
 * privileges and death. A scratch folder lasts as long as its object, whose destructor must first
 * undo any permissions a test took away. The kill helper and its signalling partner share one
 * pipe: the child writes a byte, and the parent blocks on it before killing.
 */
#include "test_support.h"

#include <array>
#include <cstdio>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <QLocale>

#include <gtest/gtest.h>

#include "search/found_file_list.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace gravlin::test {

TempDir::TempDir()
{
    // mkdtemp overwrites the X's in place, so the string must be writable and afterwards holds the
    // real path.
    std::string pattern = (fs::temp_directory_path() / "gravlin-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(m_path, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Links are passed over because a permission change follows them and would reach a target
        // outside this folder.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // If the root itself was locked, the walk above saw nothing; this lets the passes below enter
    // it.
    fs::permissions(m_path, fs::perms::owner_all, fs::perm_options::add, ec);
    // Restoring write bits may have opened folders the first walk could not enter.
    for (int pass = 0; pass < 3; ++pass) {
        for (auto it = fs::recursive_directory_iterator(m_path, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec))
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        }
    }
    fs::remove_all(m_path, ec);
}

std::string TempDir::write(const std::string &relative, const std::string &content) const
{
    const fs::path full = m_path / relative;
    fs::create_directories(full.parent_path());
    std::ofstream out(full, std::ios::binary);
    out << content;
    return full.string();
}

std::string readFile(const std::string &path)
{
    // A file that cannot be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void useLocale(const char *name)
{
    QLocale::setDefault(QLocale(QString::fromLatin1(name)));
}

int shell(const std::string &command, std::string &output)
{
    output.clear();
    FILE *pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return -1;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    // A shell ended by a signal gives -1, as a failed popen does.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void dropFileAccessPowers(bool owner)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return;
    // The capabilities are bits 1 and 2, mask 6; with bit 3 for the owner it is 14. All lie below
    // 32, so only data[0] changes.
    uint32_t powers = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    if (owner)
        powers |= 1u << CAP_FOWNER;
    // Permitted is cleared as well, otherwise the process could raise the powers again.
    data[0].effective &= ~powers;
    data[0].permitted &= ~powers;
    ::syscall(SYS_capset, &header, data);
}

std::vector<bool> marksOf(const TFile &list)
{
    std::vector<bool> marks;
    for (const TAFile &f : list)
        marks.push_back(f.Selected);
    return marks;
}

void killWhenSignalled(const std::function<void(int signalFd)> &work)
{
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        work(ready[1]);
        ::_exit(5);   // the work ends only where it failed
    }
    ::close(ready[1]);
    char byte = 0;
    // Returns 0 instead of blocking forever if the child dies early, since the parent has closed
    // its own write end.
    const ssize_t got = ::read(ready[0], &byte, 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The status is raw: exit code 5 shows as 1280, and 4, from a failed signal write, as 1024.
    ASSERT_EQ(got, 1) << "the child ended before its signal, status " << status;
    ASSERT_TRUE(WIFSIGNALED(status));
}

void signalParent(int fd)
{
    const char byte = 1;
    if (::write(fd, &byte, 1) != 1)
        ::_exit(4);
}

} // namespace gravlin::test
