// The bench notes installed with the package (/usr/share/doc/kzbwriter) stand on
// their own: a package user has no source checkout, so they name no path of one
// (build folders, scripts, benchmarks) and no section of the README that they
// leave out; and they hold the steps a user at the bench needs, a rehearsal with
// the simulated board included.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace {

std::string WholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The titles of the "## " and "### " headings.
std::set<std::string> HeadingsOf(const std::string& markdown) {
    std::set<std::string> headings;
    std::istringstream in(markdown);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("## ", 0) == 0 || line.rfind("### ", 0) == 0)
            headings.insert(line.substr(line.find(' ') + 1));
    return headings;
}

TEST(BenchNotes, StandOnTheirOwnInThePackage) {
    const std::string notes = WholeFile(KZB_BENCH_NOTES);
    ASSERT_FALSE(notes.empty()) << KZB_BENCH_NOTES;
    // Paths of the source checkout, which the package does not have.
    for (const char* checkout : {"build-deb/", "build/", "scripts/", "bench/", "source checkout", "README"}) {
        const size_t at = notes.find(checkout);
        EXPECT_EQ(at, std::string::npos) << "'" << checkout << "' in: ..."
                                         << notes.substr(at == std::string::npos ? 0 : at - std::min<size_t>(at, 80), 160);
    }
    // A section of the README named in the notes is one of theirs.
    const std::set<std::string> readme = HeadingsOf(WholeFile(std::string(KZB_SOURCE_DIR) + "/README.md"));
    const std::set<std::string> own = HeadingsOf(notes);
    const std::regex quoted("\"([^\"]+)\"");
    for (auto it = std::sregex_iterator(notes.begin(), notes.end(), quoted); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        if (readme.count(name) != 0) {
            EXPECT_EQ(own.count(name), 1u) << "the notes point at the README's \"" << name << "\"";
        }
    }
}

TEST(BenchNotes, HoldTheStepsOfTheBench) {
    const std::string notes = WholeFile(KZB_BENCH_NOTES);
    for (const char* part : {"kzbwriter --list-ports", "KZBWriter.ini", "書き換え", "man kzbwriter",
                             // the rehearsal without a board
                             "kzb-board-sim", "kzb-make-images", "[PORTS]"})
        EXPECT_NE(notes.find(part), std::string::npos) << part;
}
} // namespace
