#pragma once

// The fixture of a test of the real program on a display of its own: a
// folder of the test's for the program's home, state and runtime, a
// private copy of the program, and an Xvfb display with openbox. A test
// whose machine lacks the tools or refuses the display is skipped with a
// line that says why.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "desktop_support.h"
#include "test_support.h"

namespace gravlin::desktop {

class ProgramOnDisplayTest : public ::testing::Test {
protected:
    /// A test's own SetUp calls this first and goes on only when
    /// neither IsSkipped() nor HasFatalFailure().
    void SetUp() override
    {
        if (const std::string tool = missingTool({"Xvfb", "openbox", "xdotool", "xprop", "xclip"}); !tool.empty())
            GTEST_SKIP() << tool << " is not installed (scripts/deps.sh test installs it)";
        m_home = m_root.path() / "home";
        std::filesystem::create_directories(m_home / ".config");
        std::filesystem::create_directories(m_root.path() / "runtime");
        std::filesystem::permissions(m_root.path() / "runtime", std::filesystem::perms::owner_all);
        m_program = privateProgramFolder((m_root.path() / "program").string());
        ASSERT_FALSE(m_program.empty()) << "the program could not be put in a folder of the test's";
        m_display = std::make_unique<Display>(m_home.string());
        if (!m_display->ready())
            GTEST_SKIP() << "no display for the program: " << m_display->failure();
    }

    /// Where the program keeps its last result.
    std::string lastResultPath() const { return (m_root.path() / "state" / "gravlin" / "last-result.db").string(); }

    Child startProgram() const
    {
        return Child({m_program}, programEnvironment(*m_display, m_home.string(), m_root.path().string()));
    }

    test::TempDir m_root;
    /// The files the test searches.
    test::TempDir m_files;
    std::filesystem::path m_home;
    std::string m_program;
    std::unique_ptr<Display> m_display;
};

} // namespace gravlin::desktop
